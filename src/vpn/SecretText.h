// Wiping of secrets (dialing passwords) from memory once they have served.
#ifndef OSTRA_VPN_SECRETTEXT_H_
#define OSTRA_VPN_SECRETTEXT_H_

#include <cstddef>
#include <string>

namespace ostra {

// Zeroes `size` bytes through a volatile pointer, so that the stores are kept
// even where the memory is never read again.
void wipeBytes(void* data, size_t size);

// Sets every character of `text` to 0; the length is kept, so nothing of the
// buffer is given back to the allocator unwiped.
void wipeText(std::u16string& text);

// A secret text that wipes itself when destroyed. It is neither copied nor
// moved, since a moved-from short string keeps its characters in place.
class SecretText {
 public:
  // A null text counts as empty.
  explicit SecretText(const char16_t* text);
  ~SecretText();

  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::u16string& text() { return text_; }

 private:
  std::u16string text_;
};

}  // namespace ostra

#endif  // OSTRA_VPN_SECRETTEXT_H_
