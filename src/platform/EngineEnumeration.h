// An enumeration of the filtering engine's sublayers or of a layer's
// filters, and the pages that it hands out, each owned: a page goes back
// with FwpmFreeMemory0, the enumeration with its Destroy call, also when a
// walk ends early.
#ifndef OSTRA_PLATFORM_ENGINEENUMERATION_H_
#define OSTRA_PLATFORM_ENGINEENUMERATION_H_

#include <cstdint>
#include <type_traits>

#include "platform/ErrorCodes.h"
#include "platform/FilteringEngine.h"

namespace ostra {

// The entries of one Enum0 call. `Entry` is SubLayer or Filter.
template <typename Entry>
class EnginePage {
 public:
  explicit EnginePage(IFilteringEngine& engine) : engine_(engine) {}
  EnginePage(const EnginePage&) = delete;
  EnginePage& operator=(const EnginePage&) = delete;
  ~EnginePage() { reset(); }

  uint32_t size() const { return size_; }
  const Entry& operator[](uint32_t index) const { return *entries_[index]; }

  // Where an Enum0 call writes the next page; the page held before goes back.
  Entry*** entries() {
    reset();
    return &entries_;
  }
  uint32_t* sizeOut() { return &size_; }

  void reset() {
    if (entries_ != nullptr) engine_.FwpmFreeMemory0(reinterpret_cast<void**>(&entries_));
    entries_ = nullptr;
    size_ = 0;
  }

 private:
  IFilteringEngine& engine_;
  Entry** entries_ = nullptr;
  uint32_t size_ = 0;
};

template <typename Entry>
class EngineEnumeration {
  static_assert(std::is_same_v<Entry, SubLayer> || std::is_same_v<Entry, Filter>);

 public:
  EngineEnumeration(IFilteringEngine& engine, Handle session)
      : engine_(engine), session_(session) {}
  EngineEnumeration(const EngineEnumeration&) = delete;
  EngineEnumeration& operator=(const EngineEnumeration&) = delete;
  ~EngineEnumeration() { static_cast<void>(close()); }

  // Every sublayer.
  [[nodiscard]] uint32_t open() requires std::is_same_v<Entry, SubLayer> {
    return engine_.FwpmSubLayerCreateEnumHandle0(session_, &handle_);
  }
  // The filters that the template selects.
  [[nodiscard]] uint32_t open(
      const FilterEnumTemplate& enumTemplate) requires std::is_same_v<Entry, Filter> {
    return engine_.FwpmFilterCreateEnumHandle0(session_, enumTemplate, &handle_);
  }

  // The next page of at most `requested` entries: fewer is the last.
  [[nodiscard]] uint32_t next(uint32_t requested, EnginePage<Entry>& page) {
    if constexpr (std::is_same_v<Entry, SubLayer>) {
      return engine_.FwpmSubLayerEnum0(session_, handle_, requested, page.entries(),
                                       page.sizeOut());
    } else {
      return engine_.FwpmFilterEnum0(session_, handle_, requested, page.entries(), page.sizeOut());
    }
  }

  // 0 (also when none is open), or the Destroy call's code; the handle is
  // given up either way, since nothing else can be done with it.
  uint32_t close() {
    if (handle_ == nullptr) return kErrorSuccess;
    const Handle handle = handle_;
    handle_ = nullptr;
    if constexpr (std::is_same_v<Entry, SubLayer>) {
      return engine_.FwpmSubLayerDestroyEnumHandle0(session_, handle);
    } else {
      return engine_.FwpmFilterDestroyEnumHandle0(session_, handle);
    }
  }

 private:
  IFilteringEngine& engine_;
  Handle session_;
  Handle handle_ = nullptr;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_ENGINEENUMERATION_H_
