/*
 * Wraps one engine session, storing state only after the engine reports success, so that close
 * releases just what was obtained.
 */
#include "platform/FilteringSession.h"

#include "platform/ErrorCodes.h"

namespace ostra {

uint32_t FilteringSession::open(const EngineSession& session) {
  Handle handle = nullptr;
  const uint32_t result = engine_.FwpmEngineOpen0(kRpcCAuthnWinNt, session, &handle);
  // A failed open leaves the stored handle as it was.
  if (result == kErrorSuccess) handle_ = handle;
  return result;
}

uint32_t FilteringSession::setOption(uint32_t option, uint32_t value) {
  return engine_.FwpmEngineSetOption0(handle_, option, value);
}

uint32_t FilteringSession::addSubLayer(const SubLayer& subLayer) {
  const uint32_t result = engine_.FwpmSubLayerAdd0(handle_, subLayer);
  if (result == kErrorSuccess) {
    subLayerAdded_ = true;
    subLayerKey_ = subLayer.subLayerKey;
  }
  return result;
}

uint32_t FilteringSession::close() {
  if (subLayerAdded_) {
    // Needs the session still open, hence before the engine close. The flag drops whatever the
    // result, so a repeated close retries only the session.
    static_cast<void>(engine_.FwpmSubLayerDeleteByKey0(handle_, subLayerKey_));
    subLayerAdded_ = false;
  }
  if (handle_ == nullptr) return kErrorSuccess;
  const uint32_t result = engine_.FwpmEngineClose0(handle_);
  if (result == kErrorSuccess) handle_ = nullptr;
  return result;
}

}  // namespace ostra
