// tzv-flash.exe's text is ANSI (argv, paths): JSON carries it as UTF-8,
// converted through the ANSI code page that opened the file.
#include <gtest/gtest.h>
#include <windows.h>

#include "cli/console_output.h"

namespace tzv::cli {
namespace {

TEST(SystemText, AnsiNamesBecomeUtf8ThroughTheCodePage) {
  EXPECT_EQ(SystemTextToUtf8("C:\\plain\\app.bin"), "C:\\plain\\app.bin");
  switch (GetACP()) {
    case 1252:
      EXPECT_EQ(SystemTextToUtf8("Bob\x92s v1\x96"
                                 "2 caf\xE9.bin"),
                "Bob\xE2\x80\x99s v1\xE2\x80\x93"
                "2 caf\xC3\xA9.bin");
      EXPECT_EQ(JsonString("C:\\Bob\x92s.bin"), "\"C:\\\\Bob\xE2\x80\x99s.bin\"");
      break;
    case 936:
      EXPECT_EQ(SystemTextToUtf8("\xB9\xCC\xBC\xFE.bin"), "\xE5\x9B\xBA\xE4\xBB\xB6.bin");
      break;
    default:
      GTEST_SKIP() << "no case for code page " << GetACP();
  }
}

// Whatever the code page, each of its single-byte characters comes out as
// valid UTF-8.
TEST(SystemText, EveryByteOfTheCodePageComesOutAsUtf8) {
  std::string all;
  for (int byte = 0x20; byte < 0x100; ++byte) {
    if (byte == 0x7F) continue;
    if (IsDBCSLeadByte(static_cast<BYTE>(byte))) continue;
    all += static_cast<char>(byte);
  }
  const std::string utf8 = SystemTextToUtf8(all);
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
  EXPECT_GT(wide, 0);
}

}  // namespace
}  // namespace tzv::cli
