// An open session with the filtering engine and the sublayer added through
// it, released in the reverse order: the sublayer is deleted before the
// session closes. A close that fails keeps the session, so that a later
// close tries again.
#ifndef OSTRA_PLATFORM_FILTERINGSESSION_H_
#define OSTRA_PLATFORM_FILTERINGSESSION_H_

#include <cstdint>

#include "platform/FilteringEngine.h"

namespace ostra {

class FilteringSession {
 public:
  explicit FilteringSession(IFilteringEngine& engine) : engine_(engine) {}
  FilteringSession(const FilteringSession&) = delete;
  FilteringSession& operator=(const FilteringSession&) = delete;
  ~FilteringSession() { static_cast<void>(close()); }

  // FwpmEngineOpen0 of the local engine with RPC_C_AUTHN_WINNT.
  [[nodiscard]] uint32_t open(const EngineSession& session);
  [[nodiscard]] uint32_t setOption(uint32_t option, uint32_t value);
  // Remembers the key, so that close() deletes the sublayer.
  [[nodiscard]] uint32_t addSubLayer(const SubLayer& subLayer);

  // Deletes the sublayer, whose result is not needed (a sublayer that the
  // engine keeps, because it still holds filters, stays behind either way),
  // then closes the session: 0, or the close's code, with the session kept.
  uint32_t close();

  bool isOpen() const { return handle_ != nullptr; }
  Handle handle() const { return handle_; }

 private:
  IFilteringEngine& engine_;
  Handle handle_ = nullptr;
  bool subLayerAdded_ = false;
  Guid subLayerKey_;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_FILTERINGSESSION_H_
