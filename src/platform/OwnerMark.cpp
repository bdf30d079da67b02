/*
 * Packs a process id and creation time behind a fixed tag and reads them back. Writer and reader
 * share the same offsets and byte order, so a change to one must be made in the other.
 */
#include "platform/OwnerMark.h"

#include <algorithm>

namespace ostra {

namespace {

// Chosen once at random; only a sublayer of this system carries it.
constexpr uint8_t kTag[16] = {0x17, 0xcc, 0xa1, 0x63, 0xf9, 0x08, 0x4f, 0x76,
                              0x9a, 0x6d, 0x7b, 0x74, 0xf7, 0xae, 0x4a, 0x8d};
constexpr size_t kIdOffset = sizeof kTag;
constexpr size_t kTimeOffset = kIdOffset + 4;
// Stops the build if the fields no longer fill the mark exactly.
static_assert(kTimeOffset + 8 == kOwnerMarkSize);

}  // namespace

bool operator==(const OwnerMark& a, const OwnerMark& b) {
  return a.processId == b.processId && a.creationTime == b.creationTime;
}

OwnerMarkBytes ownerMarkBytes(const OwnerMark& mark) {
  OwnerMarkBytes bytes{};
  std::copy(std::begin(kTag), std::end(kTag), bytes.begin());
  for (size_t i = 0; i < 4; ++i) {
    // Shifting fixes the byte order on any machine: id 0x1234 is stored as 34 12 00 00.
    bytes[kIdOffset + i] = static_cast<uint8_t>(mark.processId >> (8 * i));
  }
  for (size_t i = 0; i < 8; ++i) {
    bytes[kTimeOffset + i] = static_cast<uint8_t>(mark.creationTime >> (8 * i));
  }
  return bytes;
}

bool readOwnerMark(const ByteBlob& providerData, OwnerMark* mark) {
  // Size and pointer are checked before any byte is read.
  if (providerData.size != kOwnerMarkSize || providerData.data == nullptr) return false;
  const uint8_t* bytes = providerData.data;
  if (!std::equal(std::begin(kTag), std::end(kTag), bytes)) return false;
  OwnerMark read;
  for (size_t i = 0; i < 4; ++i) {
    read.processId |= static_cast<uint32_t>(bytes[kIdOffset + i]) << (8 * i);
  }
  for (size_t i = 0; i < 8; ++i) {
    // Widened before the shift, since a promoted int could not be shifted by up to 56 bits.
    read.creationTime |= static_cast<uint64_t>(bytes[kTimeOffset + i]) << (8 * i);
  }
  *mark = read;
  return true;
}

}  // namespace ostra
