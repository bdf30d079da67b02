// Drop events of the engine for managed addresses: a drop by one of our own
// block rules routes the address on demand; a drop by somebody else's rule
// for a managed address deletes that rule.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "blocker/ProcessBlockRules.h"
#include "platform/ErrorCodes.h"
#include "trace/HostCall.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

// What a drop of each family is traced as.
struct DropMessages {
  const char16_t* byOurRule;      // the address, the filter id
  const char16_t* byForeignRule;  // the filter id
  // The foreign filter id and our own filter id: beside our own block rule,
  // and for an entry that has none.
  const char16_t* removeBesideOurs;
  const char16_t* removeWithoutOurs;
};

constexpr DropMessages kIpv4Drops{
    u"IPv4 block event for %S (filter id %llu)",
    u"block event for an IPv4 address we manage (filter id %llu), but which was not created by us.",
    u"for now, remove the block that we don't own (filterId %llu) while keeping our block in place "
    u"(filterId %llu).",
    u"for now, remove the block that we don't own (filterId %llu) while keeping our block in place "
    u"(filterId %llu).",
};

constexpr DropMessages kIpv6Drops{
    u"IPv6 block event for %S (filter id %llu)",
    u"block event for an IPv6 address we manage (filter id %llu), but whose block rule was not "
    u"created by this process.",
    u"for now, remove the block rule that we don't own (filterId %llu) while keeping our block in "
    u"place (filterId %llu).",
    u"for now, remove the block rule that we don't own (filterId %llu); this address should not "
    u"have a block rule.",
};

const DropMessages& dropMessagesOf(uint32_t family) {
  return family == kAfInet ? kIpv4Drops : kIpv6Drops;
}

Ipv6Bytes ipv6BytesOf(const IpAddressRecord& record) {
  Ipv6Bytes bytes;
  std::copy(std::begin(record.v6.addr), std::end(record.v6.addr), bytes.begin());
  return bytes;
}

}  // namespace

bool Blocker::leftToAnotherHandle(uint64_t filterId, const ManagedAddress& entry) {
  if (!ProcessBlockRules::instance().madeByAnotherHandle(filterId, this, processId_)) return false;
  std::string text;
  formatAddress(entry.address, text);
  tracer_.event(
      u"block event for %S (filter id %llu) by a block rule that another handle of this process "
      u"holds, or that this process has deleted; left to its owner",
      text.c_str(), static_cast<unsigned long long>(filterId));
  return true;
}

void Blocker::reactToDrop(uint64_t filterId, const IpAddressRecord& dropped) {
  static constexpr char kScope[] = "Blocker::scheduledHandleBlockEvent";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope)) return;
  if (shuttingDown_) return;

  const DropMessages& messages = dropMessagesOf(dropped.family);
  const auto id = static_cast<unsigned long long>(filterId);
  std::shared_ptr<ManagedAddress> entry;
  if (findFilterEntry(filterId, entry)) {
    std::string text;
    formatAddress(entry->address, text);
    tracer_.event(messages.byOurRule, text.c_str(), id);
    if (blockedAddressCallback_ != nullptr) callHost(blockedAddressCallback_, text.c_str());
    addRoute(*entry, TraceSuccess::kYes);
    return;
  }

  const bool managed = dropped.family == kAfInet ? findFilterEntry(dropped.v4.addr, entry)
                                                 : findFilterEntry(ipv6BytesOf(dropped), entry);
  if (managed) {
    if (leftToAnotherHandle(filterId, *entry)) return;
    tracer_.event(messages.byForeignRule, id);
    const uint64_t ours = entry->blockRule.filterId();
    if (ours == filterId) return;
    tracer_.event(ours != 0 ? messages.removeBesideOurs : messages.removeWithoutOurs, id,
                  static_cast<unsigned long long>(ours));
    const uint32_t result =
        platform_.engine.FwpmFilterDeleteById0(filteringSession_.handle(), filterId);
    if (result != kErrorSuccess) tracer_.event(u"error deleting block rule: %u", result);
    return;
  }

  std::string text;
  formatAddress(dropped, text);
  tracer_.event(u"block event for mystery address: %S (filter id %llu)", text.c_str(), id);
}

}  // namespace ostra
