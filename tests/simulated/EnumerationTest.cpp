// Enumerations of the simulated engine: sublayers and the filters of a
// layer, in pages, from a snapshot, with memory that the caller frees.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "machines/simulated/SimulatedMachine.h"

namespace ostra::testing {
namespace {

// A filter is enumerated when its action shares a bit with the mask, so this one takes block and
// permit filters alike.
constexpr uint32_t kAllActions = 0xFFFFFFFF;
// Block and permit actions both carry the terminating flag. A mask that held it would match either
// kind, so the bit that sets block apart has to stand alone.
constexpr uint32_t kBlockBit = 0x1;  // FWP_ACTION_BLOCK without the terminating flag

// A key's bytes, for telling keys apart.
std::string bytesOf(const Guid& key) {
  // The length is given because a key may hold zero bytes, which would end a C string early. As a
  // string the key also has the ordering that a std::set needs.
  return std::string(reinterpret_cast<const char*>(&key), sizeof key);
}

Guid keyOf(uint32_t number) {
  // The fixed part is not zero, so a key made here is not the zero key that asks the engine to
  // make one, whatever the number.
  Guid key = {0, 0x5e5e, 0x4a4a, {0x80, 1, 2, 3, 4, 5, 6, 7}};
  key.data1 = number;
  return key;
}

// Each test gets a machine of its own with one open session, so ids, counts and open enumerations
// do not carry over from test to test.
class EnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  }

  void addSubLayer(uint32_t number, const std::vector<uint8_t>& providerData) {
    SubLayer subLayer;
    subLayer.subLayerKey = keyOf(number);
    subLayer.name = u"name";
    subLayer.description = u"description";
    // The number serves as the weight too, which is how subLayerPages tells one sublayer from
    // another. It must fit in 16 bits, or the cast would cut it.
    subLayer.weight = static_cast<uint16_t>(number);
    subLayer.providerData.size = static_cast<uint32_t>(providerData.size());
    // data() of an empty vector may or may not be null. Passing null outright makes the null
    // pointer that a test expects back depend on the engine alone.
    subLayer.providerData.data = providerData.empty() ? nullptr : providerData.data();
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with the
    // sublayer missing.
    ASSERT_EQ(0u, machine.FwpmSubLayerAdd0(engine, subLayer));
  }

  uint64_t addFilter(bool v6, uint32_t action, const Guid& subLayerKey) {
    Filter filter;
    filter.name = v6 ? u"six" : u"four";
    filter.layerKey = v6 ? kLayerAleAuthConnectV6 : kLayerAleAuthConnectV4;
    filter.subLayerKey = subLayerKey;
    filter.actionType = action;
    uint64_t id = 0;
    // This must be an EXPECT: the ASSERT macros return without a value, which a function that
    // returns an id cannot do.
    EXPECT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &id));
    return id;
  }

  // Every page of the sublayer enumeration, `perPage` at a time, as
  // "weight:providerData-size" texts, one page after another.
  std::vector<std::string> subLayerPages(Handle enumeration, uint32_t perPage) {
    std::vector<std::string> pages;
    // Ends on the first page with fewer entries than asked for, so `perPage` must be above zero.
    // Three sublayers taken two at a time give pages of 2 and 1 and stop there; four would give 2,
    // 2 and then an empty page.
    for (;;) {
      SubLayer** entries = nullptr;
      uint32_t returned = 0;
      EXPECT_EQ(0u, machine.FwpmSubLayerEnum0(engine, enumeration, perPage, &entries, &returned));
      std::string page;
      for (uint32_t i = 0; i < returned; ++i) {
        if (!page.empty()) page += " ";
        page += std::to_string(entries[i]->weight) + ":" +
                std::to_string(entries[i]->providerData.size);
      }
      // The empty page that may end an enumeration is left out of the result.
      if (returned > 0) pages.push_back(page);
      // Each page is the caller's to free, with a single call for the array and what it points to.
      // The call also sets the pointer to null, which is checked next.
      machine.FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
      EXPECT_EQ(nullptr, entries);
      if (returned < perPage) return pages;
    }
  }

  std::vector<uint64_t> filterIds(const Guid& layer, uint32_t actionMask) {
    FilterEnumTemplate enumTemplate;
    enumTemplate.layerKey = layer;
    enumTemplate.actionMask = actionMask;
    Handle enumeration = nullptr;
    EXPECT_EQ(0u, machine.FwpmFilterCreateEnumHandle0(engine, enumTemplate, &enumeration));
    std::vector<uint64_t> ids;
    Filter** entries = nullptr;
    uint32_t returned = 0;
    // One page of up to 100 filters is read, with no loop for more. A test that put more than that
    // into a layer would see its list cut short.
    EXPECT_EQ(0u, machine.FwpmFilterEnum0(engine, enumeration, 100, &entries, &returned));
    for (uint32_t i = 0; i < returned; ++i) {
      EXPECT_EQ(layer, entries[i]->layerKey);
      ids.push_back(entries[i]->filterId);
    }
    machine.FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
    EXPECT_EQ(0u, machine.FwpmFilterDestroyEnumHandle0(engine, enumeration));
    return ids;
  }

  // Calls `visit` for each filter of the layer, as one page hands them out.
  void forEachFilter(const Guid& layer, const std::function<void(const Filter&)>& visit) {
    FilterEnumTemplate enumTemplate;
    enumTemplate.layerKey = layer;
    enumTemplate.actionMask = kAllActions;
    Handle enumeration = nullptr;
    ASSERT_EQ(0u, machine.FwpmFilterCreateEnumHandle0(engine, enumTemplate, &enumeration));
    Filter** entries = nullptr;
    uint32_t returned = 0;
    EXPECT_EQ(0u, machine.FwpmFilterEnum0(engine, enumeration, 100, &entries, &returned));
    // The filter and the names, conditions and values it points to belong to the page, which is
    // freed right after the loop. A visitor has to copy whatever it wants to keep.
    for (uint32_t i = 0; i < returned; ++i) visit(*entries[i]);
    machine.FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
    EXPECT_EQ(0u, machine.FwpmFilterDestroyEnumHandle0(engine, enumeration));
  }

  SimulatedMachine machine;
  Handle engine = nullptr;
};

TEST_F(EnumerationTest, SubLayersComeInPagesWithWhatTheirAdderGave) {
  // Five bytes, so a sublayer with this mark reads as "weight:5" in the pages and one without data
  // as "weight:0".
  const std::vector<uint8_t> mark = {1, 2, 3, 4, 5};
  addSubLayer(1, mark);
  addSubLayer(2, {});
  addSubLayer(3, mark);
  Handle enumeration = nullptr;
  ASSERT_EQ(0u, machine.FwpmSubLayerCreateEnumHandle0(engine, &enumeration));
  // A page shorter than asked for ends the enumeration, even an empty one.
  EXPECT_EQ((std::vector<std::string>{"1:5 2:0", "3:5"}), subLayerPages(enumeration, 2));
  EXPECT_EQ(0u, machine.FwpmSubLayerDestroyEnumHandle0(engine, enumeration));

  // The first enumeration has been read to its end, so starting again from the first sublayer
  // takes a new handle.
  ASSERT_EQ(0u, machine.FwpmSubLayerCreateEnumHandle0(engine, &enumeration));
  SubLayer** entries = nullptr;
  uint32_t returned = 0;
  ASSERT_EQ(0u, machine.FwpmSubLayerEnum0(engine, enumeration, 10, &entries, &returned));
  ASSERT_EQ(3u, returned);
  const SubLayer& first = *entries[0];
  EXPECT_EQ(keyOf(1), first.subLayerKey);
  EXPECT_EQ(u"name", std::u16string(first.name));
  EXPECT_EQ(u"description", std::u16string(first.description));
  EXPECT_EQ(mark, std::vector<uint8_t>(first.providerData.data,
                                       first.providerData.data + first.providerData.size));
  // A sublayer added without provider data comes back with a null pointer, not with a pointer to
  // zero bytes.
  EXPECT_EQ(nullptr, entries[1]->providerData.data);
  // The page counts once although it holds three sublayers, and the one call below gives all of it
  // back.
  EXPECT_EQ(1u, machine.outstandingEnginePages());
  machine.FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
  EXPECT_EQ(0u, machine.outstandingEnginePages());
  EXPECT_EQ(0u, machine.FwpmSubLayerDestroyEnumHandle0(engine, enumeration));
  EXPECT_EQ(0u, machine.openEnumerations());
}

TEST_F(EnumerationTest, AnEnumerationSeesTheEngineAsItWasWhenItsHandleWasMade) {
  addSubLayer(1, {});
  addSubLayer(2, {});
  Handle enumeration = nullptr;
  ASSERT_EQ(0u, machine.FwpmSubLayerCreateEnumHandle0(engine, &enumeration));
  // The engine is changed in both directions after the handle is made. The pages must still list
  // sublayer 1, which is gone by then, and must not list sublayer 3.
  addSubLayer(3, {});
  ASSERT_EQ(0u, machine.FwpmSubLayerDeleteByKey0(engine, keyOf(1)));
  EXPECT_EQ((std::vector<std::string>{"1:0 2:0"}), subLayerPages(enumeration, 10));
  EXPECT_EQ(0u, machine.FwpmSubLayerDestroyEnumHandle0(engine, enumeration));
}

TEST_F(EnumerationTest, FiltersAreThoseOfTheLayerWhoseActionSharesABitWithTheMask) {
  const uint64_t block4 = addFilter(false, kFwpActionBlock, Guid());
  const uint64_t permit4 = addFilter(false, kFwpActionPermit, Guid());
  const uint64_t block6 = addFilter(true, kFwpActionBlock, Guid());
  // Added by the machine's control and not through the session. It is a block filter of the IPv4
  // layer, and the enumeration lists it with the session's own.
  const uint64_t foreign = machine.addForeignBlockFilter("10.0.0.0/8");
  EXPECT_EQ((std::vector<uint64_t>{block4, permit4, foreign}),
            filterIds(kLayerAleAuthConnectV4, kAllActions));
  EXPECT_EQ((std::vector<uint64_t>{block4, foreign}), filterIds(kLayerAleAuthConnectV4, kBlockBit));
  EXPECT_EQ(std::vector<uint64_t>{block6}, filterIds(kLayerAleAuthConnectV6, kAllActions));
  // A mask of zero shares no bit with any action, so nothing comes back although block6 is in this
  // layer.
  EXPECT_EQ(std::vector<uint64_t>{}, filterIds(kLayerAleAuthConnectV6, 0));
}

TEST_F(EnumerationTest, AFilterTellsItsIdSubLayerNameAndAction) {
  addSubLayer(9, {});
  const uint64_t id = addFilter(false, kFwpActionBlock, keyOf(9));
  FilterEnumTemplate enumTemplate;
  enumTemplate.layerKey = kLayerAleAuthConnectV4;
  enumTemplate.enumType = kFwpFilterEnumOverlapping;
  enumTemplate.actionMask = kAllActions;
  Handle enumeration = nullptr;
  ASSERT_EQ(0u, machine.FwpmFilterCreateEnumHandle0(engine, enumTemplate, &enumeration));
  Filter** entries = nullptr;
  uint32_t returned = 0;
  // A page of one is filled exactly by the one filter, so it does not show that the enumeration is
  // over. The second call below is what finds the end.
  ASSERT_EQ(0u, machine.FwpmFilterEnum0(engine, enumeration, 1, &entries, &returned));
  ASSERT_EQ(1u, returned);
  EXPECT_EQ(id, entries[0]->filterId);
  EXPECT_EQ(keyOf(9), entries[0]->subLayerKey);
  EXPECT_EQ(u"four", std::u16string(entries[0]->name));
  // The action comes back whole, with its flags, and not as the bit by which a mask may have
  // picked it.
  EXPECT_EQ(kFwpActionBlock, entries[0]->actionType);
  EXPECT_EQ(0u, entries[0]->numFilterConditions);
  machine.FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
  // The next page is empty: no array.
  ASSERT_EQ(0u, machine.FwpmFilterEnum0(engine, enumeration, 1, &entries, &returned));
  EXPECT_EQ(0u, returned);
  EXPECT_EQ(nullptr, entries);
  EXPECT_EQ(0u, machine.FwpmFilterDestroyEnumHandle0(engine, enumeration));
}

// A key of zero has the engine make one; a key names one sublayer, and one
// filter.
TEST_F(EnumerationTest, TheEngineKeysWhatIsAddedWithoutAKey) {
  SubLayer unkeyed;
  unkeyed.name = u"unkeyed";
  ASSERT_EQ(0u, machine.FwpmSubLayerAdd0(engine, unkeyed));
  // The same struct is accepted twice because its key is still zero: the engine does not write the
  // key it made back to the caller. Reading the sublayers back is how the test learns the keys.
  ASSERT_EQ(0u, machine.FwpmSubLayerAdd0(engine, unkeyed));
  addSubLayer(1, {});
  SubLayer again;
  again.subLayerKey = keyOf(1);
  again.name = u"again";
  // The name is new but the key is taken, so it is the key that decides.
  EXPECT_EQ(kFwpEAlreadyExists, machine.FwpmSubLayerAdd0(engine, again));
  Handle enumeration = nullptr;
  ASSERT_EQ(0u, machine.FwpmSubLayerCreateEnumHandle0(engine, &enumeration));
  SubLayer** subLayers = nullptr;
  uint32_t returned = 0;
  ASSERT_EQ(0u, machine.FwpmSubLayerEnum0(engine, enumeration, 10, &subLayers, &returned));
  ASSERT_EQ(3u, returned);
  EXPECT_NE(Guid(), subLayers[0]->subLayerKey);
  EXPECT_NE(Guid(), subLayers[1]->subLayerKey);
  EXPECT_NE(subLayers[0]->subLayerKey, subLayers[1]->subLayerKey);
  EXPECT_EQ(keyOf(1), subLayers[2]->subLayerKey);
  // A generated key names its sublayer like a given one.
  const Guid generated = subLayers[0]->subLayerKey;
  // The key was copied out above because subLayers[0] goes away with the page.
  machine.FwpmFreeMemory0(reinterpret_cast<void**>(&subLayers));
  EXPECT_EQ(0u, machine.FwpmSubLayerDestroyEnumHandle0(engine, enumeration));
  EXPECT_EQ(0u, machine.FwpmSubLayerDeleteByKey0(engine, generated));

  Filter filter;
  filter.name = u"filter";
  filter.layerKey = kLayerAleAuthConnectV4;
  filter.actionType = kFwpActionBlock;
  uint64_t id = 0;
  ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &id));
  ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &id));
  filter.filterKey = keyOf(2);
  // `id` now belongs to the filter with the given key, and it is the one deleted at the end. The
  // refused add below writes to a variable of its own so that this id is kept.
  ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &id));
  uint64_t refused = 7;
  EXPECT_EQ(kFwpEAlreadyExists, machine.FwpmFilterAdd0(engine, filter, &refused));
  // The 7 has become 0, so a caller cannot take an old id for that of a filter just added.
  EXPECT_EQ(0u, refused);
  machine.addForeignBlockFilter("10.0.0.0/8");
  std::set<std::string> keys;
  forEachFilter(kLayerAleAuthConnectV4, [&](const Filter& kept) {
    EXPECT_NE(Guid(), kept.filterKey);
    keys.insert(bytesOf(kept.filterKey));
  });
  // Two filters without a key, one with a given key and the foreign one make four different keys.
  // The refused duplicate added none.
  EXPECT_EQ(4u, keys.size());
  EXPECT_EQ(1u, keys.count(bytesOf(filter.filterKey)));
  // Once its filter is gone, a key can name another.
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, id));
  EXPECT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &id));
}

TEST_F(EnumerationTest, AKeyTheEngineMadeNamesItsFilterUntilTheFilterIsGone) {
  Filter filter;
  filter.name = u"filter";
  filter.layerKey = kLayerAleAuthConnectV4;
  filter.actionType = kFwpActionBlock;
  uint64_t made = 0;
  ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &made));
  Guid madeKey;
  // The layer holds a single filter here, so the one visit yields its key.
  forEachFilter(kLayerAleAuthConnectV4, [&](const Filter& kept) { madeKey = kept.filterKey; });
  ASSERT_NE(Guid(), madeKey);

  Filter given = filter;
  given.filterKey = madeKey;
  uint64_t id = 0;
  // A key made by the engine is taken just as a given one is, for as long as its filter exists.
  EXPECT_EQ(kFwpEAlreadyExists, machine.FwpmFilterAdd0(engine, given, &id));
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, made));
  ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, given, &id));
  EXPECT_EQ(kFwpEAlreadyExists, machine.FwpmFilterAdd0(engine, given, &made));
  // Filters added without a key after it get keys of their own.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &made));
  std::set<std::string> keys;
  forEachFilter(kLayerAleAuthConnectV4, [&](const Filter& kept) {
    keys.insert(bytesOf(kept.filterKey));
  });
  // The filter with the reused key and the three added after it make four. Fewer would mean that
  // the engine had handed out a key already in use.
  EXPECT_EQ(4u, keys.size());
  EXPECT_EQ(1u, keys.count(bytesOf(madeKey)));
}

// A filter's weight is none (the engine chooses), a weight range index of 0
// to 15 (FWP_UINT8) or the weight itself (FWP_UINT64); it comes back as given.
TEST_F(EnumerationTest, FilterWeightsAreTheDocumentedOnesAndComeBackAsGiven) {
  // The limits of each accepted type, with one step past the range index (16) and a type that is
  // refused even for a small value.
  const struct {
    uint32_t type;
    uint64_t weight;
    uint32_t result;
  } cases[] = {
      {kFwpEmpty, 0, 0},
      {kFwpUint8, 0, 0},
      {kFwpUint8, 15, 0},
      {kFwpUint8, 16, kFwpEInvalidWeight},
      {kFwpUint64, 0, 0},
      {kFwpUint64, 0xFFFFFFFFFFFFFFFF, 0},
      {kFwpUint32, 1, kFwpEInvalidWeight},
  };
  for (const auto& c : cases) {
    Filter filter;
    filter.name = u"weighed";
    filter.layerKey = kLayerAleAuthConnectV4;
    filter.actionType = kFwpActionBlock;
    filter.weightType = c.type;
    filter.weight = c.weight;
    uint64_t id = 0;
    EXPECT_EQ(c.result, machine.FwpmFilterAdd0(engine, filter, &id)) << c.type << ":" << c.weight;
    if (c.result != 0) continue;
    // The checks sit inside the visitor and would be skipped in silence if the filter were
    // missing, so finding it is checked as well.
    bool found = false;
    forEachFilter(kLayerAleAuthConnectV4, [&](const Filter& kept) {
      // The filters of earlier cases are still in the layer. This return leaves the visitor for
      // one filter, not the loop over the cases.
      if (kept.filterId != id) return;
      found = true;
      EXPECT_EQ(c.type, kept.weightType) << c.weight;
      EXPECT_EQ(c.weight, kept.weight) << c.type;
    });
    EXPECT_TRUE(found) << c.type << ":" << c.weight;
  }
  // Seven cases less the two refused ones.
  EXPECT_EQ(5u, machine.count("filters"));
}

// An enumerated filter has its conditions, each as it was added: field,
// match type, value type and value (host bits kept).
TEST_F(EnumerationTest, FiltersComeBackWithTheirConditions) {
  const V4AddrAndMask network{0xC0000207, 0xFFFFFF00};  // 192.0.2.7/24
  const V4AddrAndMask host{0xC6336401, 0xFFFFFFFF};     // 198.51.100.1/32
  // This is 2001:db8::7/48. The final 7 lies beyond the 48 bits of the prefix, so it shows whether
  // host bits are kept.
  const V6AddrAndMask v6{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 48};
  // Each condition points to its value and holds no copy, so the values above must live at least
  // until the filter is added. Two conditions on the same field are alternatives to the filtering
  // engine.
  const FilterCondition v4Conditions[] = {
      {kConditionIpRemoteAddress, kFwpMatchEqual, kFwpV4AddrMask, &network},
      {kConditionIpRemoteAddress, kFwpMatchEqual, kFwpV4AddrMask, &host}};
  const FilterCondition v6Condition = {kConditionIpRemoteAddress, kFwpMatchEqual, kFwpV6AddrMask,
                                       &v6};
  for (const bool ipv6 : {false, true}) {
    Filter filter;
    filter.name = u"with conditions";
    filter.layerKey = ipv6 ? kLayerAleAuthConnectV6 : kLayerAleAuthConnectV4;
    filter.numFilterConditions = ipv6 ? 1 : 2;
    filter.filterCondition = ipv6 ? &v6Condition : v4Conditions;
    filter.actionType = kFwpActionBlock;
    uint64_t id = 0;
    ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &id));
  }
  addFilter(false, kFwpActionPermit, Guid());  // none

  std::vector<std::string> v4;
  forEachFilter(kLayerAleAuthConnectV4, [&](const Filter& kept) {
    std::string text = std::to_string(kept.numFilterConditions) + ":";
    for (uint32_t i = 0; i < kept.numFilterConditions; ++i) {
      const FilterCondition& condition = kept.filterCondition[i];
      EXPECT_EQ(kConditionIpRemoteAddress, condition.fieldKey);
      EXPECT_EQ(kFwpMatchEqual, condition.matchType);
      EXPECT_EQ(kFwpV4AddrMask, condition.valueType);
      const auto& value = *static_cast<const V4AddrAndMask*>(condition.value);
      text += " " + std::to_string(value.addr) + "/" + std::to_string(value.mask);
    }
    v4.push_back(text);
  });
  const std::string added = "2: " + std::to_string(network.addr) + "/" +
                            std::to_string(network.mask) + " " + std::to_string(host.addr) + "/" +
                            std::to_string(host.mask);
  EXPECT_EQ((std::vector<std::string>{added, "0:"}), v4);
  // Counted because the checks in the visitor would pass unseen if the layer came back empty.
  size_t v6Filters = 0;
  forEachFilter(kLayerAleAuthConnectV6, [&](const Filter& kept) {
    ++v6Filters;
    // An ASSERT here leaves just the visitor, which is enough to keep the next line from reading a
    // condition that is not there.
    ASSERT_EQ(1u, kept.numFilterConditions);
    const FilterCondition& condition = kept.filterCondition[0];
    EXPECT_EQ(kFwpV6AddrMask, condition.valueType);
    const auto& value = *static_cast<const V6AddrAndMask*>(condition.value);
    EXPECT_EQ(0, std::memcmp(v6.addr, value.addr, sizeof v6.addr));
    EXPECT_EQ(48u, value.prefixLength);
  });
  EXPECT_EQ(1u, v6Filters);
}

TEST_F(EnumerationTest, TemplatesAndHandlesThatAreNotRightAreRefused) {
  FilterEnumTemplate enumTemplate;
  enumTemplate.layerKey = keyOf(5);
  enumTemplate.actionMask = kAllActions;
  // Not null at first, so that the null expected below shows that the failed call cleared it.
  Handle enumeration = reinterpret_cast<Handle>(uintptr_t{4});
  EXPECT_EQ(kFwpELayerNotFound,
            machine.FwpmFilterCreateEnumHandle0(engine, enumTemplate, &enumeration));
  EXPECT_EQ(nullptr, enumeration);
  enumTemplate.layerKey = kLayerAleAuthConnectV4;
  enumTemplate.enumType = 2;  // FWP_FILTER_ENUM_TYPE_MAX
  EXPECT_EQ(kErrorInvalidParameter,
            machine.FwpmFilterCreateEnumHandle0(engine, enumTemplate, &enumeration));

  // An enumeration belongs to its session and its kind.
  Handle subLayers = nullptr;
  ASSERT_EQ(0u, machine.FwpmSubLayerCreateEnumHandle0(engine, &subLayers));
  Handle other = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &other));
  SubLayer** entries = nullptr;
  Filter** filters = nullptr;
  uint32_t returned = 0;
  EXPECT_EQ(kErrorInvalidHandle,
            machine.FwpmSubLayerEnum0(other, subLayers, 1, &entries, &returned));
  EXPECT_EQ(kErrorInvalidHandle,
            machine.FwpmFilterEnum0(engine, subLayers, 1, &filters, &returned));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmFilterDestroyEnumHandle0(engine, subLayers));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmSubLayerDestroyEnumHandle0(other, subLayers));
  // The right session and kind still succeed, so the refused attempts above did not end the
  // enumeration.
  EXPECT_EQ(0u, machine.FwpmSubLayerDestroyEnumHandle0(engine, subLayers));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmSubLayerDestroyEnumHandle0(engine, subLayers));
  EXPECT_EQ(kErrorInvalidHandle,
            machine.FwpmSubLayerEnum0(engine, subLayers, 1, &entries, &returned));
  EXPECT_EQ(0u, machine.FwpmEngineClose0(other));
}

TEST_F(EnumerationTest, ClosingTheSessionEndsItsEnumerationsButNotThePagesItHolds) {
  addSubLayer(1, {});
  Handle enumeration = nullptr;
  ASSERT_EQ(0u, machine.FwpmSubLayerCreateEnumHandle0(engine, &enumeration));
  SubLayer** entries = nullptr;
  uint32_t returned = 0;
  ASSERT_EQ(0u, machine.FwpmSubLayerEnum0(engine, enumeration, 10, &entries, &returned));
  ASSERT_EQ(0u, machine.FwpmEngineClose0(engine));
  // The handle was not destroyed by the test; closing its session did that.
  EXPECT_EQ(0u, machine.openEnumerations());
  EXPECT_EQ(1u, machine.outstandingEnginePages());
  // The page can still be read after the session is closed, because it lasts until the caller
  // frees it.
  EXPECT_EQ(keyOf(1), entries[0]->subLayerKey);
  machine.FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
  EXPECT_EQ(0u, machine.outstandingEnginePages());
  // Memory that the machine never handed out is left alone.
  int unknown = 0;
  // The address of a local variable, which was not allocated at all. The call must not try to free
  // it, yet it still sets the pointer to null.
  void* pointer = &unknown;
  machine.FwpmFreeMemory0(&pointer);
  EXPECT_EQ(nullptr, pointer);
}

}  // namespace
}  // namespace ostra::testing
