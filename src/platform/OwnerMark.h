// The provider data of this system's sublayers: the mark that names the
// process owning the sublayer, by id and creation time. The pair names one
// process for good, where an id alone is given to a new process once the old
// one has ended. A later process tells from the mark whether the owner still
// runs; the machines' control functions write it to plant what an ended
// process left.
#ifndef OSTRA_PLATFORM_OWNERMARK_H_
#define OSTRA_PLATFORM_OWNERMARK_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/Records.h"

namespace ostra {

struct OwnerMark {
  uint32_t processId = 0;
  uint64_t creationTime = 0;  // FILETIME, as GetProcessTimes gives it
};

bool operator==(const OwnerMark& a, const OwnerMark& b);

// A tag of 16 bytes that no other program's data starts with, then the id
// (4 bytes) and the creation time (8 bytes), least significant byte first.
constexpr size_t kOwnerMarkSize = 28;
using OwnerMarkBytes = std::array<uint8_t, kOwnerMarkSize>;

OwnerMarkBytes ownerMarkBytes(const OwnerMark& mark);

// False for provider data that is no mark of ours (another program's, or
// none).
bool readOwnerMark(const ByteBlob& providerData, OwnerMark* mark);

}  // namespace ostra

#endif  // OSTRA_PLATFORM_OWNERMARK_H_
