#include <gtest/gtest.h>

#include <vector>

#include "cli/console_output.h"
#include "update/sha256.h"

namespace tzv::cli {
namespace {

// Whatever a path or a device holds, the line stays one valid JSON object.
TEST(JsonString, EscapesAndKeepsUtf8Valid) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\r\nnext\t", R"("line\r\nnext\t")"},
      {std::string("\0\x1b\x7f", 3), R"("\u0000\u001b\u007f")"},
#ifndef _WIN32
      // Windows text is ANSI and is converted through its code page instead
      // (tests/cli/win32).
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff\xc3(", R"("bad\ufffd\ufffd(")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a UTF-16 surrogate is no character
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // nor an overlong form
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

TEST(JsonLine, FieldsNullsAndNumbers) {
  JsonLine line;
  line.Field("event", "result")
      .Field("serial", std::optional<std::string>())
      .Field("bytes", std::uint64_t{18446744073709551615u})
      .Field("exit", 4)
      .Seconds("seconds", 1.23456);
  EXPECT_EQ(line.Line(), R"({"event":"result","serial":null,"bytes":18446744073709551615,"exit":4,)"
                         R"("seconds":1.235})"
                         "\n");
}

TEST(Sha256, KnownDigests) {
  const auto digest = [](const std::string& text, std::size_t repeat = 1) {
    Sha256 hash;
    for (std::size_t i = 0; i < repeat; ++i) {
      hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    return hash.HexDigest();
  };
  EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first block.
  EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(digest("a", 1000000),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace tzv::cli
