// The texts of the machines' control functions (ostra/simulation.h), which
// the simulated machine and the Windows stand-ins both export: a null text
// reads as the empty one, and a listing goes out as much of it as fits.
#ifndef OSTRA_MACHINES_CONTROL_CONTROLTEXT_H_
#define OSTRA_MACHINES_CONTROL_CONTROLTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ostra {

std::string_view textOf(const char* text);

// Writes at most capacity-1 bytes and a NUL; the length of the whole text.
uint32_t copyOut(const std::string& text, char* buffer, uint32_t capacity);

}  // namespace ostra

#endif  // OSTRA_MACHINES_CONTROL_CONTROLTEXT_H_
