// Text as the wide calls of Windows take it, and the update's SHA-256: both built on every system.
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/sha256.hpp"

namespace kov {
namespace {

// The two directions treat bad input differently: toUtf16 returns an error, while fromUtf16 puts
// in a replacement character and goes on.
TEST(Utf16, ConvertsBothWaysAndRefusesWhatTheSystemWouldCut) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"LMU_Data", u"LMU_Data"},
      {"J\xC3\xB6rg \xE2\x9C\x95 Quit", u"J\u00F6rg \u2715 Quit"},
      {"\xF0\x9F\x8F\x81", u"\U0001F3C1"},  // a pair of surrogates
  };
  for (const Case& c : cases) {
    Result<std::u16string> wide = text::toUtf16(c.utf8);
    ASSERT_TRUE(wide.ok()) << c.utf8;
    EXPECT_EQ(*wide, c.utf16) << c.utf8;
    EXPECT_EQ(text::fromUtf16(c.utf16), c.utf8);
  }
  // In order: an embedded zero, kept by giving the length 3, a lead byte without its continuation,
  // a byte UTF-8 never uses, and a surrogate written as three bytes. The size is printed because
  // the bytes themselves may not be readable.
  for (std::string bad : {std::string("a\0b", 3), std::string("\xC3"), std::string("\xFF"), std::string("\xED\xA0\x80")})
    EXPECT_FALSE(text::toUtf16(bad).ok()) << bad.size();
  EXPECT_EQ(text::fromUtf16(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");  // unpaired surrogate
}

// How the input is cut must not matter: "ab", "" and "c" give the digest of "abc". The first row
// never calls update, and the million bytes fill exactly 15625 blocks of 64.
TEST(Sha256, KnownDigestsInPiecesOrWhole) {
  struct Case {
    std::vector<std::string> pieces;
    std::string hex;
  };
  const Case cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"ab", "", "c"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{std::string(1000000, 'a')}, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    platform::Sha256 digest;
    for (const std::string& p : c.pieces) digest.update(p);
    Result<std::string> hex = digest.finishHex();
    ASSERT_TRUE(hex.ok());
    EXPECT_EQ(*hex, c.hex);
  }
}

}  // namespace
}  // namespace kov
