#include "addresses/CanonicalText.h"

#include <array>
#include <charconv>
#include <cstring>

namespace ostra {

namespace {

static_assert(sizeof(CanonicalText) == 8, "a key takes 8 bytes");

// The decimal texts of 0..count-1 sorted bytewise: rank[value] is a value's
// place, value[rank] the value at a place. "1" < "10" < "100" < ... < "2":
// a text that another one begins with comes first.
template <unsigned count>
struct Ranks {
  std::array<uint16_t, count> rank{};
  std::array<uint16_t, count> value{};

  Ranks() {
    std::array<std::string, count> texts;
    for (unsigned v = 0; v < count; ++v) texts[v] = std::to_string(v);
    std::array<uint16_t, count> order{};
    for (unsigned v = 0; v < count; ++v) order[v] = static_cast<uint16_t>(v);
    // Insertion sort: 256 short texts, once.
    for (unsigned i = 1; i < count; ++i) {
      for (unsigned j = i; j > 0 && texts[order[j]] < texts[order[j - 1]]; --j) {
        std::swap(order[j], order[j - 1]);
      }
    }
    for (unsigned place = 0; place < count; ++place) {
      value[place] = order[place];
      rank[order[place]] = static_cast<uint16_t>(place);
    }
  }
};

const Ranks<256>& octetRanks() {
  static const Ranks<256> ranks;
  return ranks;
}

// Lengths 1..32 as the values 1..32 of 0..32: 0 never ends a canonical text.
const Ranks<33>& lengthRanks() {
  static const Ranks<33> ranks;
  return ranks;
}

// A decimal number as formatAddress writes it, from `text` at `i`: no
// leading zero, at most `digits` digits, at most `limit`.
bool readNumber(std::string_view text, size_t& i, unsigned digits, unsigned limit,
                unsigned& value) {
  const size_t start = i;
  value = 0;
  while (i < text.size() && i - start < digits && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    ++i;
  }
  if (i == start || value > limit) return false;
  return !(i - start > 1 && text[start] == '0');
}

// The key of an IPv4 canonical text; false for any other text.
bool ipv4Key(std::string_view text, uint64_t& key) {
  size_t i = 0;
  uint64_t code = 0;
  for (int octet = 0; octet < 4; ++octet) {
    unsigned value;
    if (!readNumber(text, i, 3, 255, value)) return false;
    code = code << 8 | octetRanks().rank[value];
    if (i == text.size() || text[i] != (octet < 3 ? '.' : '/')) return false;
    ++i;
  }
  unsigned length;
  if (!readNumber(text, i, 2, 32, length) || length == 0 || i != text.size()) return false;
  key = code << 6 | lengthRanks().rank[length];
  return true;
}

std::string ipv4Text(uint64_t key) {
  char buffer[24];
  char* end = buffer;
  for (int octet = 0; octet < 4; ++octet) {
    const unsigned rank = static_cast<unsigned>(key >> (6 + 8 * (3 - octet))) & 0xFF;
    end = std::to_chars(end, buffer + sizeof buffer, octetRanks().value[rank]).ptr;
    *end++ = octet < 3 ? '.' : '/';
  }
  end = std::to_chars(end, buffer + sizeof buffer, lengthRanks().value[key & 0x3F]).ptr;
  return std::string(buffer, end);
}

}  // namespace

CanonicalText::CanonicalText(std::string_view text) : bits_(0) { assign(text); }

CanonicalText::CanonicalText(const CanonicalText& other) : bits_(0) {
  if (other.isIpv4() || other.bits_ == 0) {
    bits_ = other.bits_;
  } else {
    assign(other.heapText());
  }
}

CanonicalText& CanonicalText::operator=(const CanonicalText& other) {
  if (this != &other) {
    CanonicalText copy(other);
    release();
    bits_ = copy.bits_;
    copy.bits_ = 0;  // the copy's heap text, if any, is this one's now
  }
  return *this;
}

CanonicalText::~CanonicalText() { release(); }

const char* CanonicalText::heapText() const {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(bits_));
}

std::string CanonicalText::text() const {
  if (isIpv4()) return ipv4Text(bits_ & ~kIpv4);
  return bits_ == 0 ? std::string() : std::string(heapText());
}

void CanonicalText::assign(std::string_view text) {
  uint64_t key;
  if (ipv4Key(text, key)) {
    bits_ = kIpv4 | key;
    return;
  }
  if (text.empty()) {
    bits_ = 0;
    return;
  }
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  bits_ = reinterpret_cast<uintptr_t>(copy);
}

void CanonicalText::release() {
  if (!isIpv4() && bits_ != 0) delete[] heapText();
  bits_ = 0;
}

bool operator==(const CanonicalText& a, const CanonicalText& b) {
  if (a.isIpv4() || b.isIpv4() || a.bits_ == 0 || b.bits_ == 0) return a.bits_ == b.bits_;
  return std::strcmp(a.heapText(), b.heapText()) == 0;
}

std::strong_ordering operator<=>(const CanonicalText& a, const CanonicalText& b) {
  if (a.isIpv4() && b.isIpv4()) return a.bits_ <=> b.bits_;
  // Bytewise, as std::string compares: unsigned characters.
  const std::string left = a.text();
  const std::string right = b.text();
  return left.compare(right) <=> 0;
}

}  // namespace ostra
