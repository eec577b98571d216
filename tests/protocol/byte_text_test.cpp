// Every hex text and every escaped text of the tool comes from one place:
// reports, digests and identities in lowercase hex, untrusted texts with
// their control bytes visible.
#include "protocol/byte_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace tzv {
namespace {

TEST(HexText, BytesWithAndWithoutSeparator) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x31, 0xab, 0xff};
  EXPECT_EQ(HexText(bytes), "0031abff");
  EXPECT_EQ(SpacedHex(bytes), "00 31 ab ff");
  EXPECT_EQ(HexText(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(SpacedHex(std::vector<std::uint8_t>{0x7f}), "7f");
  EXPECT_EQ(Hex4(0x8865), "8865");
  EXPECT_EQ(Hex4(0x0200), "0200");
  EXPECT_EQ(Hex4(0x12345), "2345");  // the low 16 bits: an identity's width
}

TEST(EscapeBytes, WhichBytesAndWhichCase) {
  struct Case {
    std::string text;
    EscapedBytes which;
    HexCase hexCase;
    std::string shown;
  };
  const std::string mixed("a\x1b[2J\x7f\n caf\xc3\xa9", 13);
  const std::vector<Case> cases = {
      {mixed, EscapedBytes::Controls, HexCase::Lower, "a\\x1b[2J\\x7f\\x0a caf\xc3\xa9"},
      {mixed, EscapedBytes::Controls, HexCase::Upper, "a\\x1B[2J\\x7F\\x0A caf\xc3\xa9"},
      {mixed, EscapedBytes::NonPrintable, HexCase::Upper, "a\\x1B[2J\\x7F\\x0A caf\\xC3\\xA9"},
      {std::string("\0~ ", 3), EscapedBytes::NonPrintable, HexCase::Lower, "\\x00~ "},
      {"", EscapedBytes::Controls, HexCase::Lower, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeBytes(c.text, c.which, c.hexCase), c.shown);
}

}  // namespace
}  // namespace tzv
