#include "addresses/IpAddressRecord.h"

#include <bit>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "addresses/NumericAddress.h"

namespace ostra {

namespace {

constexpr size_t kAddressBufferSize = 256;
constexpr size_t kNumberBufferSize = 64;
constexpr size_t kListReservation = 30000;

// An address text split at its first "/" and read: the family, the address
// bytes in network order, and the prefix number.
struct AddressText {
  uint16_t family = 0;
  uint8_t bytes[16] = {};
  int prefix = 0;
};

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the prefix part as atoi does: white space, a sign, decimal digits up
// to the first other character, 0 without digits. Where the C run-time leaves
// an overflow undefined, the number saturates at the int range.
int readPrefixNumber(std::string_view part) {
  size_t i = 0;
  while (i < part.size() && isCSpace(part[i])) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) {
    negative = part[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    if (value <= INT_MAX) value = value * 10 + (part[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The IPv6 form of an IPv4 address, ::ffff:a.b.c.d, as dual-stack servers
// log their IPv4 peers: the address that the traffic goes to is IPv4.
constexpr uint8_t kV4MappedHead[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
constexpr int kV4MappedLength = 96;

bool isV4Mapped(const uint8_t (&bytes)[16]) {
  return std::memcmp(bytes, kV4MappedHead, sizeof kV4MappedHead) == 0;
}

// Turns a v4-mapped address into the IPv4 address it maps, its prefix into
// the part of it beyond the mapped head. A prefix shorter than the head
// names more than IPv4 addresses and stays IPv6. One outside the IPv6 range
// stays outside the IPv4 one, on the same side: the mask form then takes the
// full length and the length form refuses it, as they do for IPv6.
void readAsMappedIpv4(AddressText& text) {
  if (text.prefix > 0 && text.prefix < kV4MappedLength) return;
  text.family = kAfInet;
  std::memmove(text.bytes, text.bytes + sizeof kV4MappedHead, 4);
  std::memset(text.bytes + 4, 0, sizeof text.bytes - 4);
  if (text.prefix <= 0) {
    text.prefix = -1;
  } else if (text.prefix > 128) {
    text.prefix = 33;
  } else {
    text.prefix -= kV4MappedLength;
  }
}

// Reads "address[/prefix]". The address part is what the numeric resolver
// (getaddrinfo with AI_NUMERICHOST) takes for an IPv4 or IPv6 address and
// inet_pton of that family then converts. inet_pton's forms are a subset of
// the resolver's, and the resolver's extra forms (legacy IPv4 such as "1.2",
// an IPv6 scope) are refused by inet_pton, so the address part reads exactly
// when one of the two inet_pton forms accepts it.
bool readAddressText(std::string_view text, AddressText& out) {
  const size_t slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  const std::string_view prefix =
      slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  uint8_t v4[4];
  if (readIpv4(address, v4)) {
    out.family = kAfInet;
    std::memcpy(out.bytes, v4, sizeof v4);
  } else if (readIpv6(address, out.bytes)) {
    out.family = kAfInet6;
  } else {
    return false;
  }
  if (prefix.empty()) {
    out.prefix = out.family == kAfInet ? 32 : 128;
  } else {
    out.prefix = readPrefixNumber(prefix);
  }
  if (out.family == kAfInet6 && isV4Mapped(out.bytes)) readAsMappedIpv4(out);
  return true;
}

uint32_t hostOrder(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void networkOrder(uint32_t address, uint8_t (&bytes)[4]) {
  bytes[0] = static_cast<uint8_t>(address >> 24);
  bytes[1] = static_cast<uint8_t>(address >> 16);
  bytes[2] = static_cast<uint8_t>(address >> 8);
  bytes[3] = static_cast<uint8_t>(address);
}

// The mask of a prefix length; 0 (and anything outside 1..32 below) gives
// all ones, so a prefix never widens an entry to the whole address space.
uint32_t maskOfLength(int length) {
  if (length <= 0 || length >= 32) return 0xFFFFFFFFu;
  return 0xFFFFFFFFu << (32 - length);
}

// One write of the whole text, also where standard output is unbuffered, so
// that a host that reads it through a pipe receives each notice in one piece.
void writeIpv6Notice() { std::fputs("still have to deal with ipv6 prefix...", stdout); }

// parseAddress without the IPv6 notice.
bool readMaskForm(std::string_view text, IpAddressRecord& record) {
  record = IpAddressRecord();
  AddressText read;
  if (!readAddressText(text, read)) return false;
  record.family = read.family;
  if (read.family == kAfInet) {
    record.v4.addr = hostOrder(read.bytes);
    record.v4.mask = maskOfLength(read.prefix);
    return true;
  }
  std::memcpy(record.v6.addr, read.bytes, sizeof record.v6.addr);
  // As for IPv4, a prefix of 0, a negative one or one without digits keeps
  // the entry at its full length: none widens it to the whole address space.
  const int length = read.prefix <= 0 || read.prefix > 128 ? 128 : read.prefix;
  record.v6.prefixLength = static_cast<uint8_t>(length);
  return true;
}

// The address as inet_ntop prints it, then "/length" unless the length is 0.
bool formatWithLength(const IpAddressRecord& record, uint32_t length, std::string& text) {
  char buffer[kAddressBufferSize];
  size_t size;
  if (record.family == kAfInet) {
    uint8_t bytes[4];
    networkOrder(record.v4.addr, bytes);
    size = writeIpv4(bytes, buffer);
  } else if (record.family == kAfInet6) {
    size = writeIpv6(record.v6.addr, buffer);
  } else {
    return false;
  }
  if (length != 0) {
    buffer[size++] = '/';
    char number[kNumberBufferSize];
    const auto result = std::to_chars(number, number + sizeof number, length);
    const size_t digits = static_cast<size_t>(result.ptr - number);
    std::memcpy(buffer + size, number, digits);
    size += digits;
  }
  text.assign(buffer, size);
  return true;
}

}  // namespace

uint16_t addressFamilyOf(std::string_view text) {
  if (readLegacyIpv4(text)) return kAfInet;
  const size_t percent = text.find('%');
  uint8_t bytes[16];
  if (!readIpv6(text.substr(0, percent), bytes)) return 0;
  // Interface names as scopes depend on the machine; numeric scope ids do not.
  if (percent != std::string_view::npos && !readNumericScope(text.substr(percent + 1))) return 0;
  return kAfInet6;
}

bool parseAddress(std::string_view text, IpAddressRecord& record) {
  if (!readMaskForm(text, record)) return false;
  if (record.family == kAfInet6) writeIpv6Notice();
  return true;
}

bool formatAddress(const IpAddressRecord& record, std::string& text) {
  text.clear();
  const uint32_t length =
      record.family == kAfInet ? prefixLengthOfMask(record.v4.mask) : record.v6.prefixLength;
  return formatWithLength(record, length, text);
}

bool parseCidr(std::string_view text, IpAddressRecord& record) {
  record = IpAddressRecord();
  AddressText read;
  if (!readAddressText(text, read)) return false;
  if (read.family == kAfInet) {
    if (read.prefix < 0 || read.prefix > 32) return false;
    record.family = kAfInet;
    record.v4.addr = hostOrder(read.bytes);
    record.v4.mask = static_cast<uint32_t>(read.prefix);
    return true;
  }
  if (read.prefix < 0 || read.prefix > 128) return false;
  record.family = kAfInet6;
  std::memcpy(record.v6.addr, read.bytes, sizeof record.v6.addr);
  writeIpv6Notice();
  record.v6.prefixLength = static_cast<uint8_t>(read.prefix);
  return true;
}

bool formatCidr(const IpAddressRecord& record, std::string& text) {
  text.clear();
  const uint32_t length = record.family == kAfInet ? record.v4.mask : record.v6.prefixLength;
  return formatWithLength(record, length, text);
}

bool isInAnyNetwork(const IpAddressRecord& record, const std::vector<IpAddressRecord>& networks) {
  for (const IpAddressRecord& network : networks) {
    if (network.family != record.family) continue;
    if (record.family == kAfInet) {
      if ((network.v4.addr & network.v4.mask) == (record.v4.addr & network.v4.mask)) return true;
    } else if (record.family == kAfInet6) {
      const unsigned length = network.v6.prefixLength > 128 ? 128 : network.v6.prefixLength;
      const unsigned whole = length / 8;
      const unsigned rest = length % 8;
      if (std::memcmp(network.v6.addr, record.v6.addr, whole) != 0) continue;
      if (rest == 0) return true;
      const uint8_t top = static_cast<uint8_t>(0xFF << (8 - rest));
      if ((network.v6.addr[whole] & top) == (record.v6.addr[whole] & top)) return true;
    }
  }
  return false;
}

void toIpAddressPrefix(const IpAddressRecord& record, IpAddressPrefix& prefix) {
  prefix.prefix.family = static_cast<uint16_t>(record.family);
  if (record.family == kAfInet) {
    networkOrder(record.v4.addr, prefix.prefix.ipv4);
    prefix.prefixLength = static_cast<uint8_t>(prefixLengthOfMask(record.v4.mask));
  } else if (record.family == kAfInet6) {
    std::memcpy(prefix.prefix.ipv6, record.v6.addr, sizeof prefix.prefix.ipv6);
    prefix.prefixLength = record.v6.prefixLength;
  }
}

void fromIpAddressPrefix(const IpAddressPrefix& prefix, IpAddressRecord& record) {
  record = IpAddressRecord();
  record.family = prefix.prefix.family;
  if (record.family == kAfInet) {
    record.v4.addr = hostOrder(prefix.prefix.ipv4);
    record.v4.mask = maskOfLength(prefix.prefixLength);
  } else if (record.family == kAfInet6) {
    std::memcpy(record.v6.addr, prefix.prefix.ipv6, sizeof record.v6.addr);
    record.v6.prefixLength = prefix.prefixLength > 128 ? 128 : prefix.prefixLength;
  }
}

bool entryTextOfRoute(const IpAddressPrefix& prefix, std::string& text) {
  const uint8_t length = prefix.prefixLength;
  if (length == 0) return false;
  if (prefix.prefix.family == kAfInet && length > 32) return false;
  if (prefix.prefix.family == kAfInet6 && length > 128) return false;
  IpAddressRecord record;
  fromIpAddressPrefix(prefix, record);
  return formatAddress(record, text);
}

bool lineKeyOf(std::string_view line, std::string& key) {
  IpAddressRecord record;
  const bool read = readMaskForm(line, record);
  if (!read || !formatAddress(record, key)) key.assign(line);
  return read;
}

uint32_t prefixLengthOfMask(uint32_t mask) {
  // The number of doublings before the mask becomes 0.
  return mask == 0 ? 0 : 32 - static_cast<uint32_t>(std::countr_zero(mask));
}

std::string_view withoutByteOrderMark(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

void forEachListLine(std::string_view text, const ExcludedLines& excluded,
                     const std::function<void(std::string_view)>& keep) {
  // Notepad and PowerShell 5 start the files they save with the mark.
  text = withoutByteOrderMark(text);
  std::string key;
  const char* start = text.data();
  const char* const finish = start + text.size();
  while (start != finish) {
    const void* feed = std::memchr(start, '\n', static_cast<size_t>(finish - start));
    const char* end = feed != nullptr ? static_cast<const char*>(feed) : finish;
    std::string_view line(start, static_cast<size_t>(end - start));
    // A list saved on Windows ends its lines with a carriage return too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool kept = excluded.empty();
    if (!kept) {
      lineKeyOf(line, key);
      kept = excluded.find(key) == excluded.end();
    }
    if (kept) keep(line);
    start = end == finish ? finish : end + 1;
  }
}

bool splitAddressList(const char* text, std::vector<std::string>& lines,
                      const ExcludedLines& excluded) {
  if (text == nullptr) return false;
  try {
    if (lines.capacity() < kListReservation) lines.reserve(kListReservation);
    forEachListLine(text, excluded, [&lines](std::string_view line) { lines.emplace_back(line); });
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace ostra
