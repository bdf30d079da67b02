// Readers of the values that scenario commands and options take. Each
// returns false, leaving `value` unspecified, for a text that is no such
// value.
#ifndef OSTRA_TOOLS_OSTRASIM_VALUES_H_
#define OSTRA_TOOLS_OSTRASIM_VALUES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Message.h"

namespace ostra::sim {

// Decimal, or hexadecimal after "0x".
bool readNumber(std::string_view text, uint32_t& value);
bool readNumber(std::string_view text, uint64_t& value);

// A number, or "none" for OSTRA_NO_INTERFACE.
bool readInterfaceIndex(std::string_view text, uint32_t& value);
// As the tool writes an interface index: "none" for OSTRA_NO_INTERFACE.
std::string interfaceIndexText(uint32_t index);

// "v4" (2), "v6" (23), or a number, passed on as it is.
bool readFamily(std::string_view text, uint32_t& value);

// A whole number with its unit: "250ms", "20s", "2min".
bool readDuration(std::string_view text, uint64_t& milliseconds);

// How far a scenario may move the simulated clock on, in all: its system
// time, a FILETIME of 100-nanosecond units since 1601 that must stay below
// 2^63, runs out some 28,800 years after the machine's start in 2026.
// Further on, the clock would wrap.
inline constexpr uint64_t kClockRunMilliseconds =
    (0x7FFFFFFFFFFFFFFFull - 134116992000000000ull) / 10000;

// An address, with "/LENGTH" up to its family's full length or without, as
// the machine reads a destination or a network.
bool isNetwork(std::string_view text);

// One of the five trace levels by name.
bool readTraceLevel(std::string_view text, Channel& level);

// A dial state by its name without the RASCS_ prefix ("Connected",
// "ConnectDevice"), or a number.
bool readDialState(std::string_view text, uint32_t& state);

// The name of a dial state, "" for a number that has none.
const char* dialStateName(uint32_t state);

// Whether `name` is a platform call that the simulated machine counts
// (OstraSim_CallCount) or, with `toFail`, one that it can make fail
// (OstraSim_FailCall): a call that answers a code of its own. In
// ostra-sim.exe only the calls that the stand-ins answer (fwpuclnt, iphlpapi,
// rasapi32) are; kernel32's, ws2_32's and rpcrt4's are the real ones there.
bool isPlatformCall(std::string_view name, bool toFail);

// Those calls' names, in alphabetical order, separated by ", ".
std::string platformCallNames(bool toFail);
// The same names, one each.
std::vector<std::string_view> platformCallList(bool toFail);

// An address with "/32" or "/128" added when it has no prefix length, so
// that it reads as the routing table and the filters print it.
std::string withPrefixLength(std::string_view address);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_VALUES_H_
