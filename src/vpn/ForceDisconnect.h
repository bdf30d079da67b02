// Forcing down every remote-access connection of the machine with a given
// entry name, whoever dialed it. Touches no handle's connection: the
// VpnConnection's forceDisconnectByName adds what it means for its own dial.
#ifndef OSTRA_VPN_FORCEDISCONNECT_H_
#define OSTRA_VPN_FORCEDISCONNECT_H_

#include <cstdint>

#include "platform/Platform.h"
#include "trace/Tracer.h"

namespace ostra {

// 0, or the code of the step that failed; `tracer`, which may be null, only
// traces.
[[nodiscard]] uint32_t forceDisconnectEvery(const char16_t* name, const Tracer* tracer,
                                            Platform& platform);

}  // namespace ostra

#endif  // OSTRA_VPN_FORCEDISCONNECT_H_
