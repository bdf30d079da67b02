// What the filtering calls share with the control functions: the layers, the
// reading of a remote-address condition, and the delivery of a drop event.
#ifndef OSTRA_TESTS_WINDOWS_STANDINS_FILTERING_H_
#define OSTRA_TESTS_WINDOWS_STANDINS_FILTERING_H_

#include "Machine.h"

namespace standin {

// FWPM_LAYER_ALE_AUTH_CONNECT_V4 {c38d57d1-05a7-4c33-904f-7fbceee60e82}
constexpr GUID kLayerAleAuthConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
// FWPM_LAYER_ALE_AUTH_CONNECT_V6 {4a72393b-319f-44bc-84c3-ba54dcb3b6b4}
constexpr GUID kLayerAleAuthConnectV6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};

// FWPM_NET_EVENT_FLAG_*, which the cross-compiler's headers lack.
constexpr UINT32 kNetEventFlagRemoteAddrSet = 0x00000004;
constexpr UINT32 kNetEventFlagIpVersionSet = 0x00000100;

// The present time as a FILETIME value.
uint64_t fileTimeNow();

// Whether a layer is one of this engine's, and of which network stack: the
// V4 and V6 suffixes of a layer's name say IPv4 or IPv6.
bool connectLayerFamily(const GUID& layerKey, bool& v6);

// A remote-address condition as the network it stands for, host bits kept;
// or the engine's refusal, with a broken rule said under `call`. A filter's
// condition is read for the family of its layer (`layerV6`); an event
// template names no layer (null), so its condition's type tells the family.
DWORD readCondition(const char* call, const FWPM_FILTER_CONDITION0& condition, const bool* layerV6,
                    Network& network);

// Queues a classify drop by `filterId` of a connection to `address` for the
// subscription.
void deliverDrop(Machine& machine, uintptr_t subscription, uint64_t filterId,
                 const Network& address);

}  // namespace standin

#endif  // OSTRA_TESTS_WINDOWS_STANDINS_FILTERING_H_
