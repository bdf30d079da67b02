// Win32 error numbers that the system produces or tells apart.
#ifndef OSTRA_PLATFORM_ERRORCODES_H_
#define OSTRA_PLATFORM_ERRORCODES_H_

#include <cstdint>

namespace ostra {

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
// Uninitialize returns this for a null pointer or a null handle.
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
// What Initialize and Uninitialize return when an exception reaches their boundary.
constexpr uint32_t kErrorInvalidAccess = 12;
constexpr uint32_t kErrorOutOfMemory = 14;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorBadArguments = 160;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorBufferTooSmall = 603;  // remote access range
// VPNDisconnectByName returns this when an exception reaches its boundary, and kErrorBadArguments
// for a null handle.
constexpr uint32_t kErrorUnknown = 635;         // remote access range
constexpr uint32_t kErrorPossibleDeadlock = 1131;
constexpr uint32_t kErrorNotFound = 1168;
constexpr uint32_t kErrorTimeout = 1460;
// A different number from kErrorAlreadyExists (183) and kFwpEAlreadyExists, so a test for one of
// the three misses the others.
constexpr uint32_t kErrorObjectAlreadyExists = 5010;
constexpr uint32_t kErrorInvalidState = 5023;

// The filtering engine's FWP_E_* codes.
constexpr uint32_t kFwpEConditionNotFound = 0x80320002;
// The FWP codes have the top bit set, so they cannot collide with the small Win32 numbers above
// and one uint32_t result can carry either kind.
constexpr uint32_t kFwpEFilterNotFound = 0x80320003;
constexpr uint32_t kFwpELayerNotFound = 0x80320004;
constexpr uint32_t kFwpESubLayerNotFound = 0x80320007;
constexpr uint32_t kFwpEAlreadyExists = 0x80320009;
constexpr uint32_t kFwpEInUse = 0x8032000A;
constexpr uint32_t kFwpENullPointer = 0x8032001C;
constexpr uint32_t kFwpEInvalidNetMask = 0x8032001F;
constexpr uint32_t kFwpENullDisplayName = 0x80320023;
constexpr uint32_t kFwpEInvalidActionType = 0x80320024;
constexpr uint32_t kFwpEInvalidWeight = 0x80320025;
constexpr uint32_t kFwpEMatchTypeMismatch = 0x80320026;
constexpr uint32_t kFwpETypeMismatch = 0x80320027;

// WaitForSingleObject results.
constexpr uint32_t kWaitObject0 = 0;
// A wait that runs out gives 258, not kErrorTimeout (1460).
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
// Same bits as kWaitFailed, but this one is passed in as a duration while the other comes back as
// a result.
constexpr uint32_t kInfinite = 0xFFFFFFFF;

}  // namespace ostra

#endif  // OSTRA_PLATFORM_ERRORCODES_H_
