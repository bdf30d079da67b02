// What each scenario command means, in one line, for `help`.
#ifndef OSTRA_TOOLS_OSTRASIM_HELP_H_
#define OSTRA_TOOLS_OSTRASIM_HELP_H_

#include <string_view>

namespace ostra::sim {

// The command's meaning; "" for a name that has none written.
std::string_view commandMeaning(std::string_view command);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_HELP_H_
