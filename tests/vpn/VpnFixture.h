// A Blocker on a fresh simulated machine, with the host's dial reports and
// every trace level captured, and the Blocker's connection fields at hand.
#ifndef OSTRA_TESTS_VPN_VPNFIXTURE_H_
#define OSTRA_TESTS_VPN_VPNFIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/BlockerFixture.h"
#include "support/BlockerInternals.h"
#include "vpn/DialCapture.h"

namespace ostra::testing {

// Gives connection tests one fixture that dials with the constants below as defaults and then
// reads the outcome from two places: the dial reports, found by the context value the dial was
// given, and the trace lines of each level. The reports gather in one DialCapture shared by the
// tests, so the fixture clears it around each of them. A plain dial may still have reports on the
// way, so a test settles before it reads them.
constexpr char16_t kPhoneBook[] =
    u"C:\\ProgramData\\Microsoft\\Network\\Connections\\Pbk\\rasphone.pbk";
constexpr char16_t kEntry[] = u"office";
constexpr char16_t kPhone[] = u"vpn.example.com";
constexpr char16_t kUser[] = u"alice";
constexpr char16_t kPassword[] = u"Tr0ub4dor&3";

inline DialFields dialFields(Blocker& blocker) { return BlockerInternals::dialFields(blocker); }

class VpnTest : public BlockerFixture {
 protected:
  void SetUp() override {
    DialCapture::instance().clear();
    BlockerFixture::SetUp();
  }

  void TearDown() override {
    // Whatever the base tear-down still reports lands after this, and the next SetUp clears it.
    DialCapture::instance().clear();
    BlockerFixture::TearDown();
  }

  void dial(uintptr_t context, const char16_t* entry = kEntry, const char16_t* phone = kPhone,
            const char16_t* password = kPassword) {
    blocker->dial(DialCapture::callback, context, kPhoneBook, entry, phone, kUser, password);
  }

  // Dials and waits until every report of the dial has been delivered.
  void dialAndSettle(uintptr_t context, const char16_t* entry = kEntry) {
    dial(context, entry);
    settle();
  }

  void hangUp() {
    onWorker([this] { BlockerInternals::hangUpConnection(*blocker); });
  }

  DialFields fields() { return dialFields(*blocker); }

  // The lines come grouped by level, errors first, so their order across levels says nothing about
  // time.
  std::vector<std::string> allLines() {
    std::vector<std::string> all;
    for (Level level :
         {Level::kError, Level::kEvent, Level::kNotice, Level::kDebug, Level::kVerbose}) {
      for (auto& line : lines(level)) all.push_back(std::move(line));
    }
    return all;
  }

  size_t countLinesStartingWith(Level level, const std::string& prefix) {
    size_t count = 0;
    // From position 0, rfind can match only at the start of the line.
    for (const auto& line : lines(level)) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  std::vector<DialReport> reports(uintptr_t context) {
    return DialCapture::instance().reports(context);
  }
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_VPN_VPNFIXTURE_H_
