#include "leftovers/LeftoverSweep.h"

#include <cstring>
#include <map>
#include <new>

#include "platform/EngineEnumeration.h"
#include "platform/ErrorCodes.h"
#include "platform/ProcessHandle.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

// Entries asked for per page: a crashed handle may have left thousands of
// rules, and each page is one call into the engine.
constexpr uint32_t kPageSize = 1024;
// Every action type has a bit in this mask.
constexpr uint32_t kEveryAction = 0xFFFFFFFF;
// The layers at which a Blocker adds its rules.
const Guid kRuleLayers[] = {kLayerAleAuthConnectV4, kLayerAleAuthConnectV6};

// Any strict order of keys serves the look-up: that of their bytes.
struct GuidOrder {
  bool operator()(const Guid& a, const Guid& b) const {
    return std::memcmp(&a, &b, sizeof(Guid)) < 0;
  }
};
static_assert(sizeof(Guid) == 16, "a key is its 16 bytes, with no padding");

}  // namespace

LeftoverSweep::LeftoverSweep(Platform& platform, Handle session, const Tracer& tracer)
    : platform_(platform), session_(session), tracer_(tracer) {}

void LeftoverSweep::run() {
  ScopeTrace scope(&tracer_, "LeftoverSweep::run", platform_.kernel);
  try {
    std::vector<Leftover> leftovers;
    for (const MarkedSubLayer& marked : markedSubLayers()) {
      if (ownerOf(marked.owner) == Owner::kEnded) leftovers.push_back(Leftover{marked, {}});
    }
    if (leftovers.empty()) return;
    for (const Guid& layer : kRuleLayers) {
      // A filter that cannot be found keeps its sublayer in use: they all stay.
      if (!collectFilters(layer, leftovers)) return;
    }
    for (const Leftover& leftover : leftovers) remove(leftover);
  } catch (const std::bad_alloc&) {
    tracer_.error(u"out of memory while removing what ended processes left behind");
  }
}

std::vector<LeftoverSweep::MarkedSubLayer> LeftoverSweep::markedSubLayers() {
  std::vector<MarkedSubLayer> marked;
  EngineEnumeration<SubLayer> enumeration(platform_.engine, session_);
  uint32_t result = enumeration.open();
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to enumerate filtering engine sublayers; err: %u", result);
    return marked;
  }
  EnginePage<SubLayer> page(platform_.engine);
  do {
    result = enumeration.next(kPageSize, page);
    if (result != kErrorSuccess) {
      tracer_.error(u"failed to enumerate filtering engine sublayers; err: %u", result);
      break;
    }
    for (uint32_t i = 0; i < page.size(); ++i) {
      MarkedSubLayer found;
      if (!readOwnerMark(page[i].providerData, &found.owner)) continue;
      found.key = page[i].subLayerKey;
      marked.push_back(found);
    }
  } while (page.size() == kPageSize);
  page.reset();
  result = enumeration.close();
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to end the enumeration of filtering engine sublayers; err: %u", result);
  }
  return marked;
}

LeftoverSweep::Owner LeftoverSweep::ownerOf(const OwnerMark& mark) {
  ProcessHandle process(platform_.processes);
  uint32_t result = process.open(kProcessQueryLimitedInformation, mark.processId);
  // No process has the id: the platform refuses it as a parameter.
  if (result == kErrorInvalidParameter) return Owner::kEnded;
  // A process that may not be asked about exists.
  if (result == kErrorAccessDenied) return Owner::kRunning;
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to tell whether process %u is running; err: %u", mark.processId, result);
    return Owner::kUnknown;
  }
  ProcessTimes times;
  result = platform_.processes.GetProcessTimes(process.get(), &times);
  Owner owner = Owner::kUnknown;
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to tell whether process %u is running; err: %u", mark.processId, result);
  } else {
    // Another creation time: the owner ended and its id went to a new process.
    owner = times.creationTime == mark.creationTime ? Owner::kRunning : Owner::kEnded;
  }
  result = process.close();
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to close the handle of process %u; err: %u", mark.processId, result);
  }
  return owner;
}

void LeftoverSweep::remove(const Leftover& leftover) {
  const uint32_t processId = leftover.subLayer.owner.processId;
  uint32_t removed = 0;
  for (const uint64_t filterId : leftover.filters) {
    const uint32_t result = platform_.engine.FwpmFilterDeleteById0(session_, filterId);
    // Gone already: another host sweeps the same leftovers.
    if (result == kErrorSuccess || result == kFwpEFilterNotFound) {
      ++removed;
    } else {
      tracer_.error(u"failed to delete block rule %llu left by ended process %u; err: %u", filterId,
                    processId, result);
    }
  }
  tracer_.notice(u"removed %u block rules left behind by ended process %u", removed, processId);
  // The engine keeps a sublayer while it holds filters.
  if (removed != leftover.filters.size()) return;
  const uint32_t result =
      platform_.engine.FwpmSubLayerDeleteByKey0(session_, leftover.subLayer.key);
  if (result != kErrorSuccess && result != kFwpESubLayerNotFound) {
    tracer_.error(u"failed to delete the sublayer left by ended process %u; err: %u", processId,
                  result);
  }
}

bool LeftoverSweep::collectFilters(const Guid& layer, std::vector<Leftover>& leftovers) {
  // Each leftover by its sublayer's key, for the one look-up per filter.
  std::map<Guid, Leftover*, GuidOrder> byKey;
  for (Leftover& leftover : leftovers) byKey.emplace(leftover.subLayer.key, &leftover);
  FilterEnumTemplate enumTemplate;
  enumTemplate.layerKey = layer;
  enumTemplate.enumType = kFwpFilterEnumFullyContained;
  enumTemplate.actionMask = kEveryAction;
  EngineEnumeration<Filter> enumeration(platform_.engine, session_);
  uint32_t result = enumeration.open(enumTemplate);
  bool complete = result == kErrorSuccess;
  EnginePage<Filter> page(platform_.engine);
  while (complete) {
    result = enumeration.next(kPageSize, page);
    if (result != kErrorSuccess) {
      complete = false;
      break;
    }
    for (uint32_t i = 0; i < page.size(); ++i) {
      const auto found = byKey.find(page[i].subLayerKey);
      if (found != byKey.end()) found->second->filters.push_back(page[i].filterId);
    }
    if (page.size() < kPageSize) break;
  }
  if (!complete) {
    tracer_.error(u"failed to enumerate the filters left by ended processes; err: %u", result);
  }
  page.reset();
  result = enumeration.close();
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to end the enumeration of the filters left by ended processes; err: %u",
                  result);
  }
  return complete;
}

}  // namespace ostra
