#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Suggest.h"

namespace ostra::sim {
namespace {

const std::vector<std::string_view> kNames = {
    "connect", "disconnect", "enable",         "disable",
    "route",   "wait",       "FwpmFilterAdd0", "FwpmFilterDeleteById0",
    "RasDialW"};

TEST(SuggestTest, NamesWhatASlipOfTheKeysMeant) {
  struct Case {
    const char* word;
    const char* meant;  // "": nothing near enough
  } cases[] = {
      {"conect", "connect"},    // a letter left out
      {"connnect", "connect"},  // one added
      {"enabel", "enable"},     // two swapped
      {"ENABLE", "enable"},     // case ignored
      {"rute", "route"},        // short names allow one slip
      {"wiat", "wait"},
      {"FwpmFilterAd0", "FwpmFilterAdd0"},  // call names
      {"fwpmfilteradd", "FwpmFilterAdd0"},
      {"RasDial", "RasDialW"},
      {"disconect", "disconnect"},  // nearer to disconnect than to connect
      {"rt", ""},                   // too far for a short name
      {"explode", ""},
      {"FwpmEngineOpen0", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearestName(c.word, kNames), c.meant) << c.word;
  }
  EXPECT_EQ(didYouMean("conect", kNames), " (did you mean 'connect'?)");
  EXPECT_EQ(didYouMean("explode", kNames), "");
}

}  // namespace
}  // namespace ostra::sim
