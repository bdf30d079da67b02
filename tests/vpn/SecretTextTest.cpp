#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "vpn/SecretText.h"

namespace ostra::testing {
namespace {

TEST(SecretTextTest, WipeTextZeroesEveryCharacterAndKeepsTheLength) {
  for (const std::u16string& original : {std::u16string(u"pw"), std::u16string(300, u'x')}) {
    std::u16string text = original;
    wipeText(text);
    EXPECT_EQ(std::u16string(original.size(), u'\0'), text);
  }
}

TEST(SecretTextTest, NullCountsAsEmpty) {
  SecretText secret(nullptr);
  EXPECT_TRUE(secret.text().empty());
}

// A short string keeps its characters inside the string object itself, where
// its destructor leaves them; the secret's destructor must not.
TEST(SecretTextTest, DestroyedSecretLeavesNoCharactersInItsStorage) {
  alignas(SecretText) unsigned char storage[sizeof(SecretText)];
  const std::u16string password = u"Pw1!";
  SecretText* secret = new (storage) SecretText(password.c_str());
  ASSERT_EQ(password, secret->text());
  secret->~SecretText();
  const auto* bytes = reinterpret_cast<const unsigned char*>(password.data());
  const size_t size = password.size() * sizeof(char16_t);
  EXPECT_EQ(std::end(storage),
            std::search(std::begin(storage), std::end(storage), bytes, bytes + size));
}

}  // namespace
}  // namespace ostra::testing
