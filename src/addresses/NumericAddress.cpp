#include "addresses/NumericAddress.h"

#include <cstring>

namespace ostra {

namespace {

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one number of an inet_aton part starting at text[i], which is a
// decimal digit: 0x hexadecimal, 0 octal, else decimal, as strtoul with base
// 0 reads it. False when it exceeds 32 bits.
bool readLegacyPart(std::string_view text, size_t& i, uint64_t& value) {
  uint64_t base = 10;
  if (text[i] == '0') {
    base = 8;
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexValue(text[i + 2]) >= 0) {
      base = 16;
      i += 2;
    }
  }
  value = 0;
  for (; i < text.size(); ++i) {
    int digit = hexValue(text[i]);
    if (digit < 0 || static_cast<uint64_t>(digit) >= base) break;
    value = value * base + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return false;
  }
  return true;
}

}  // namespace

bool readIpv4(std::string_view text, uint8_t (&bytes)[4]) {
  // Long lists are mostly IPv4 addresses, so this reads without branching on
  // the digits: each octet takes the digits that are there, at most three, and
  // the checks are collected. Past the end of the text reads as 0, which is
  // neither a digit nor a dot.
  const size_t n = text.size();
  if (n < 7 || n > 15) return false;
  const char* p = text.data();
  auto at = [p, n](size_t k) -> unsigned { return k < n ? static_cast<unsigned char>(p[k]) : 0u; };
  bool ok = true;
  size_t i = 0;
  uint8_t result[4];
  for (int octet = 0; octet < 4; ++octet) {
    const unsigned d0 = at(i) - unsigned{'0'};
    const unsigned d1 = at(i + 1) - unsigned{'0'};
    const unsigned d2 = at(i + 2) - unsigned{'0'};
    const bool two = d1 <= 9;
    const bool three = two & (d2 <= 9);
    const unsigned value = three ? d0 * 100 + d1 * 10 + d2 : two ? d0 * 10 + d1 : d0;
    ok &= (d0 <= 9) & !(two & (d0 == 0)) & (value <= 255);
    result[octet] = static_cast<uint8_t>(value);
    i += 1 + static_cast<size_t>(two) + static_cast<size_t>(three);
    if (octet < 3) {
      ok &= at(i) == '.';
      ++i;
    }
  }
  if (!ok || i != n) return false;
  std::memcpy(bytes, result, sizeof result);
  return true;
}

bool readIpv6(std::string_view text, uint8_t (&bytes)[16]) {
  uint16_t groups[8] = {};
  int count = 0;
  int gap = -1;  // index of the group that "::" stands before
  size_t i = 0;
  const size_t n = text.size();
  if (n == 0) return false;
  if (text[0] == ':') {
    if (n < 2 || text[1] != ':') return false;
    gap = 0;
    i = 2;
  }
  while (i < n) {
    const size_t start = i;
    unsigned value = 0;
    int digits = 0;
    while (i < n && digits < 4 && hexValue(text[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hexValue(text[i]));
      ++digits;
      ++i;
    }
    if (i < n && text[i] == '.') {
      // A dotted IPv4 tail ends the text and takes two groups.
      uint8_t v4[4];
      if (count > 6 || !readIpv4(text.substr(start), v4)) return false;
      groups[count++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
      groups[count++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
      i = n;
      break;
    }
    if (digits == 0 || count == 8) return false;
    groups[count++] = static_cast<uint16_t>(value);
    if (i == n) break;
    if (text[i] != ':') return false;  // a fifth digit or another character
    ++i;
    if (i < n && text[i] == ':') {
      if (gap >= 0) return false;
      gap = count;
      ++i;
    } else if (i == n) {
      return false;  // a single trailing colon
    }
  }
  uint8_t result[16] = {};
  if (gap >= 0) {
    if (count == 8) return false;  // "::" must stand for at least one group
    const int tail = count - gap;
    for (int k = 0; k < gap; ++k) {
      result[2 * k] = static_cast<uint8_t>(groups[k] >> 8);
      result[2 * k + 1] = static_cast<uint8_t>(groups[k]);
    }
    for (int k = 0; k < tail; ++k) {
      const int to = 8 - tail + k;
      result[2 * to] = static_cast<uint8_t>(groups[gap + k] >> 8);
      result[2 * to + 1] = static_cast<uint8_t>(groups[gap + k]);
    }
  } else {
    if (count != 8) return false;
    for (int k = 0; k < 8; ++k) {
      result[2 * k] = static_cast<uint8_t>(groups[k] >> 8);
      result[2 * k + 1] = static_cast<uint8_t>(groups[k]);
    }
  }
  for (int k = 0; k < 16; ++k) bytes[k] = result[k];
  return true;
}

bool readLegacyIpv4(std::string_view text) {
  // Largest value of the last part, by the number of parts before it.
  static constexpr uint64_t kLastPartMax[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
  int partsBefore = 0;
  size_t i = 0;
  uint64_t value = 0;
  for (;;) {
    if (i >= text.size() || !isDecimal(text[i])) return false;
    if (!readLegacyPart(text, i, value)) return false;
    if (i < text.size() && text[i] == '.') {
      if (partsBefore == 3 || value > 0xFF) return false;
      ++partsBefore;
      ++i;
    } else {
      break;
    }
  }
  return i == text.size() && value <= kLastPartMax[partsBefore];
}

bool readNumericScope(std::string_view text) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (!isDecimal(c)) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  return true;
}

namespace {

char* writeHex(unsigned value, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[4];
  int count = 0;
  do {
    digits[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The decimal digits of 0..255, three characters each with the count after.
struct OctetTexts {
  char digits[256][4];
  constexpr OctetTexts() : digits() {
    for (int value = 0; value < 256; ++value) {
      char* out = digits[value];
      int count = 0;
      if (value >= 100) out[count++] = static_cast<char>('0' + value / 100);
      if (value >= 10) out[count++] = static_cast<char>('0' + value / 10 % 10);
      out[count++] = static_cast<char>('0' + value % 10);
      out[3] = static_cast<char>(count);
    }
  }
};
constexpr OctetTexts kOctetTexts;

char* writeDotted(const uint8_t* bytes, char* out) {
  for (int k = 0; k < 4; ++k) {
    if (k > 0) *out++ = '.';
    const char* text = kOctetTexts.digits[bytes[k]];
    std::memcpy(out, text, 3);
    out += text[3];
  }
  return out;
}

}  // namespace

size_t writeIpv4(const uint8_t (&bytes)[4], char* buffer) {
  char* end = writeDotted(bytes, buffer);
  *end = '\0';
  return static_cast<size_t>(end - buffer);
}

size_t writeIpv6(const uint8_t (&bytes)[16], char* buffer) {
  unsigned words[8];
  for (int k = 0; k < 8; ++k)
    words[k] = static_cast<unsigned>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
  // The longest run of zero groups, the first on ties; a single zero group
  // is not compressed.
  int bestBase = -1;
  int bestLength = 0;
  for (int k = 0; k < 8;) {
    if (words[k] != 0) {
      ++k;
      continue;
    }
    int length = 0;
    while (k + length < 8 && words[k + length] == 0) ++length;
    if (length > bestLength) {
      bestBase = k;
      bestLength = length;
    }
    k += length;
  }
  if (bestLength < 2) bestBase = -1;

  char* out = buffer;
  for (int k = 0; k < 8; ++k) {
    if (bestBase >= 0 && k >= bestBase && k < bestBase + bestLength) {
      if (k == bestBase) *out++ = ':';
      continue;
    }
    if (k != 0) *out++ = ':';
    // IPv4-compatible (::a.b.c.d) and IPv4-mapped (::ffff:a.b.c.d) addresses
    // end in dotted form.
    if (k == 6 && bestBase == 0 && (bestLength == 6 || (bestLength == 5 && words[5] == 0xFFFF))) {
      out = writeDotted(bytes + 12, out);
      *out = '\0';
      return static_cast<size_t>(out - buffer);
    }
    out = writeHex(words[k], out);
  }
  if (bestBase >= 0 && bestBase + bestLength == 8) *out++ = ':';
  *out = '\0';
  return static_cast<size_t>(out - buffer);
}

}  // namespace ostra
