#include "ListedAddresses.h"

#include <algorithm>
#include <map>
#include <set>

namespace ostra::sim {

namespace {

std::vector<std::string_view> linesOf(std::string_view text) {
  // A UTF-8 byte-order mark that starts the text is no part of its first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// C's atoi: blanks skipped, a sign, the digits up to the first other
// character; 0 without digits. Long runs of digits only need to stay large.
long prefixNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < 100000) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

bool inReservedNetwork(const IpNetwork& network) {
  return network.family == IpFamily::kV4 && network.bytes[0] == 255;
}

}  // namespace

bool readListLine(std::string_view line, IpNetwork& network) {
  const size_t slash = line.find('/');
  if (!readIpAddress(line.substr(0, slash), network)) return false;
  if (slash != std::string_view::npos) {
    const long length = prefixNumber(line.substr(slash + 1));
    if (length > 0 && static_cast<unsigned long>(length) <= network.fullLength()) {
      network.length = static_cast<uint32_t>(length);
    }
  }
  // A v4-mapped address (::ffff:a.b.c.d) is the IPv4 address it maps, with
  // the bits of its prefix beyond the mapped head; a prefix within the head
  // names more than IPv4 addresses and stays IPv6.
  static constexpr uint8_t kMappedHead[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (network.family == IpFamily::kV6 && network.length >= 96 &&
      std::equal(kMappedHead, kMappedHead + 12, network.bytes)) {
    IpNetwork mapped;
    mapped.family = IpFamily::kV4;
    std::copy(network.bytes + 12, network.bytes + 16, mapped.bytes);
    mapped.length = network.length > 96 ? network.length - 96 : 32;
    network = mapped;
  }
  return true;
}

namespace {

// Whether the line takes part in the compression: an IPv4 address (or a
// v4-mapped one) whose prefix, if it has one, reads as 1 to 32 (beyond the
// mapped head); other lines pass it by.
bool compressible(std::string_view line, const IpNetwork& network) {
  if (network.family != IpFamily::kV4) return false;
  const size_t slash = line.find('/');
  if (slash == std::string_view::npos) return true;
  IpNetwork address;
  if (!readIpAddress(line.substr(0, slash), address)) return false;
  const long length = prefixNumber(line.substr(slash + 1));
  const long head = address.family == IpFamily::kV6 ? 96 : 0;
  return line.size() == slash + 1 || (length > head && length <= head + 32);
}

uint32_t valueOf(const IpNetwork& network) {
  return uint32_t{network.bytes[0]} << 24 | uint32_t{network.bytes[1]} << 16 |
         uint32_t{network.bytes[2]} << 8 | network.bytes[3];
}

uint32_t maskOf(uint32_t length) { return length == 0 ? 0 : 0xFFFFFFFFu << (32 - length); }

// Sibling blocks of equal length merge into their parent, pass after pass,
// as the library compresses a list: each network's block, by its place. A
// block that merges with nothing is filed as its first line has it, host
// bits and all; a merged one with them cleared.
std::vector<IpNetwork> compressedBlocks(const std::vector<IpNetwork>& networks) {
  struct Block {
    uint32_t address;  // host bits cleared
    uint32_t length;
    auto operator<=>(const Block&) const = default;
  };
  struct Members {
    std::vector<size_t> places;
    bool merged = false;
  };
  std::map<Block, Members> blocks;
  for (size_t i = 0; i < networks.size(); ++i) {
    const uint32_t length = networks[i].length;
    blocks[{valueOf(networks[i]) & maskOf(length), length}].places.push_back(i);
  }
  for (uint32_t parent = 31; parent >= 1; --parent) {
    std::map<Block, Members> merged;
    for (auto it = blocks.begin(); it != blocks.end();) {
      const Block& child = it->first;
      const uint32_t half = 1u << (31 - parent);
      if (child.length != parent + 1 || (child.address & half) != 0) {
        ++it;
        continue;
      }
      auto sibling = blocks.find({child.address | half, child.length});
      if (sibling == blocks.end()) {
        ++it;
        continue;
      }
      Members& members = merged[{child.address, parent}];
      members.merged = true;
      for (const auto* from : {&it->second, &sibling->second}) {
        members.places.insert(members.places.end(), from->places.begin(), from->places.end());
      }
      blocks.erase(sibling);
      it = blocks.erase(it);
    }
    for (auto& [block, members] : merged) blocks[block] = std::move(members);
  }
  std::vector<IpNetwork> filed(networks.size());
  for (const auto& [block, members] : blocks) {
    IpNetwork network = networks[members.places.front()];
    if (members.merged) {
      for (int i = 0; i < 4; ++i) {
        network.bytes[i] = static_cast<uint8_t>(block.address >> (24 - 8 * i));
      }
      network.length = block.length;
    }
    for (size_t place : members.places) filed[place] = network;
  }
  return filed;
}

struct ListLine {
  IpNetwork network;
  bool compressible;
};

std::vector<ListLine> linesThatRead(std::string_view text) {
  std::vector<ListLine> lines;
  for (std::string_view line : linesOf(text)) {
    IpNetwork network;
    if (readListLine(line, network) && !inReservedNetwork(network)) {
      lines.push_back({network, compressible(line, network)});
    }
  }
  return lines;
}

}  // namespace

std::vector<ListedAddress> readListedAddresses(const std::array<std::string, 4>& lists) {
  std::set<IpNetwork> excluded;
  for (const ListLine& line : linesThatRead(lists[2])) excluded.insert(line.network);
  std::set<IpNetwork> forwarded;
  for (const ListLine& line : linesThatRead(lists[3])) {
    if (excluded.count(line.network) == 0) forwarded.insert(line.network);
  }
  std::map<IpNetwork, ListedAddress> entries;
  // Each list is compressed on its own, the greylist's forwarded lines not at all.
  auto file = [&](const std::string& text, bool blacklist) {
    std::vector<ListLine> lines;
    std::vector<IpNetwork> toCompress;
    for (const ListLine& line : linesThatRead(text)) {
      if (excluded.count(line.network) != 0) continue;
      lines.push_back(line);
      const bool forwarding = !blacklist && forwarded.count(line.network) != 0;
      if (line.compressible && !forwarding) toCompress.push_back(line.network);
    }
    const std::vector<IpNetwork> blocks = compressedBlocks(toCompress);
    size_t next = 0;
    for (const ListLine& line : lines) {
      ListedAddress& entry = entries[line.network];
      entry.network = line.network;
      const bool forwarding = !blacklist && forwarded.count(line.network) != 0;
      IpNetwork filed = line.compressible && !forwarding ? blocks[next++] : line.network;
      // A network on both lists is filed as either list has it; the wider counts.
      if (entry.filed.family == IpFamily::kNone || filed.length < entry.filed.length) {
        entry.filed = filed;
      }
      if (blacklist) {
        entry.blacklisted = true;
      } else if (forwarding) {
        entry.forwarded = true;
      }
    }
  };
  file(lists[1], false);
  file(lists[0], true);
  std::vector<ListedAddress> result;
  for (auto& [network, entry] : entries) result.push_back(entry);
  return result;
}

}  // namespace ostra::sim
