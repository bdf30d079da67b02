// The canonical text of an address as a table key, in 8 bytes. An IPv4 text
// as formatAddress writes it ("192.0.2.0/24": four octets, a prefix length of
// 1 to 32) is held as a number whose order is the bytewise order of the text:
// each octet and the length by their rank among the decimal texts of their
// values, so that comparing two keys compares no characters. Any other text
// (IPv6) is held on the heap. Tables of a million IPv4 entries thereby keep
// no text at all; comparisons between the two kinds compare the texts.
#ifndef OSTRA_ADDRESSES_CANONICALTEXT_H_
#define OSTRA_ADDRESSES_CANONICALTEXT_H_

#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace ostra {

class CanonicalText {
 public:
  CanonicalText() : bits_(0) {}
  CanonicalText(std::string_view text);  // NOLINT: a text converts
  CanonicalText(const std::string& text) : CanonicalText(std::string_view(text)) {}  // NOLINT
  CanonicalText(const char* text) : CanonicalText(std::string_view(text)) {}  // NOLINT
  CanonicalText(const CanonicalText& other);
  CanonicalText& operator=(const CanonicalText& other);
  ~CanonicalText();

  std::string text() const;
  operator std::string() const { return text(); }  // NOLINT: used as a text

  friend bool operator==(const CanonicalText& a, const CanonicalText& b);
  friend std::strong_ordering operator<=>(const CanonicalText& a, const CanonicalText& b);
  friend bool operator==(const CanonicalText& a, std::string_view b) {
    return a == CanonicalText(b);
  }
  friend std::strong_ordering operator<=>(const CanonicalText& a, std::string_view b) {
    return a <=> CanonicalText(b);
  }
  friend bool operator==(const CanonicalText& a, const std::string& b) {
    return a == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const CanonicalText& a, const std::string& b) {
    return a <=> std::string_view(b);
  }
  friend bool operator==(const CanonicalText& a, const char* b) {
    return a == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const CanonicalText& a, const char* b) {
    return a <=> std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const CanonicalText& text) {
    return out << text.text();
  }

 private:
  // Set in an IPv4 key; a heap text's pointer, aligned, never has it (and on
  // a 32-bit build has no bits up there at all).
  static constexpr uint64_t kIpv4 = uint64_t{1} << 63;

  bool isIpv4() const { return (bits_ & kIpv4) != 0; }
  const char* heapText() const;
  void assign(std::string_view text);
  void release();

  uint64_t bits_;
};

}  // namespace ostra

#endif  // OSTRA_ADDRESSES_CANONICALTEXT_H_
