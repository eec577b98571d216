/*
 * Checks how registry text is read, changed and written back by comparing whole texts byte for
 * byte. A test parses a text or starts from an empty Document, looks values up with Find, edits
 * with Set and compares Serialise with the exact bytes expected; line formatting is also checked
 * directly through FormatValue. To see what the next reader would get, a test parses the
 * serialised text again instead of asking the edited Document. Each test builds its own Document,
 * so the tests share only constants and can run in any order.
 */
#include "settings/linux/regedit4_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "regedit_syntax_cases.h"

namespace tzv::regedit4 {
namespace {

using namespace std::string_literals;

const std::string& kKey = kProgramKey;

// Takes a string_view, so an embedded or final NUL survives only when the literal has the s
// suffix. Bytes("no NUL") stops at the literal's own terminator and gives 6 bytes, while
// Bytes("x\0"s) gives 2.
constexpr auto Bytes = &CaseBytes;

// Splits at LF and drops it. A last line without LF is still returned, and a final LF adds no
// empty line: "a\n\nb\n" gives "a", "" and "b". A CR would stay in the line and count towards its
// length.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // After a last line without LF this is text.size() + 1, which also ends the loop.
    start = end + 1;
  }
  return lines;
}

TEST(Regedit4Format, EveryTypeAndShapeSurvivesWriteAndRead) {
  std::vector<std::uint8_t> everyByte;
  // The cast wraps, giving 0 to 255 and then 0 to 43. Every byte value occurs, and the data is too
  // long for one line, so continuation lines are tested too.
  for (int i = 0; i < 300; ++i) everyByte.push_back(static_cast<std::uint8_t>(i));
  // The string cases hold what could confuse a reader: quotes, backslashes, bytes that are no
  // UTF-8, the characters ; [ ] = and inner NULs. Types without a name of their own, such as
  // 0xFFFFFFFF, must keep both number and data.
  const std::vector<StoredValue> values = {
      {TypeDword, {0x08, 0x04, 0x00, 0x00}},
      {TypeDword, {0x09, 0x04}},  // a dword of the wrong size still keeps its bytes
      {TypeString, Bytes("C:\\dir\\\"q\".bin\0"s)},
      {TypeString, Bytes("\xF6\x80\t;[x]=\0"s)},
      {TypeString, Bytes("a\0b\0"s)},
      {TypeString, Bytes("no NUL")},
      {TypeString, {}},
      {TypeExpandString, Bytes("%HOME%\\x\0"s)},
      {TypeMultiString, Bytes("/a\0/b\0\0"s)},
      {TypeBinary, everyByte},
      {TypeBinary, {}},
      {TypeNone, {0x01}},
      {11, {1, 2, 3, 4, 5, 6, 7, 8}},  // a QWORD, which the program never writes
      {0xFFFFFFFF, {0xAB}},
  };
  // The empty name is the key's default value, written as @ instead of a quoted name.
  const std::vector<std::string> names = {"Firmware", "", "quote\" and \\ in a name",
                                          std::string(120, 'n')};

  for (const std::string& name : names) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE("name \"" + name + "\", value " + std::to_string(i));
      Document document;
      ASSERT_TRUE(document.Set(kKey, name, values[i]));
      const std::string text = document.Serialise();
      std::optional<StoredValue> back = Document::Parse(text).Find(kKey, name);
      ASSERT_TRUE(back.has_value()) << text;
      // String-typed data comes back with a final NUL, which regedit adds on import.
      std::vector<std::uint8_t> expected = values[i].data;
      const bool stringType = values[i].type == TypeString || values[i].type == TypeExpandString ||
                              values[i].type == TypeMultiString;
      // Empty string data is exempt and must stay empty. "no NUL" grows from 6 bytes to 7, while
      // "a\0b\0" already ends in NUL and is expected unchanged.
      if (stringType && !expected.empty() && expected.back() != 0) expected.push_back(0);
      EXPECT_EQ(back->type, values[i].type) << text;
      EXPECT_EQ(back->data, expected) << text;
      // The name of 120 characters passes 80 columns by itself, and a name cannot be wrapped, so
      // the width is checked for the short names only.
      if (name.size() < 40) {
        for (const std::string& line : Lines(text)) EXPECT_LE(line.size(), 80u) << line;
      }
    }
  }
}

TEST(Regedit4Format, ValueLinesInRegeditForm) {
  // Dword data is little-endian, so the bytes 08 04 00 00 are the number 0x00000408.
  EXPECT_EQ(FormatValue("Firmware", {TypeDword, {0x08, 0x04, 0, 0}}),
            "\"Firmware\"=dword:00000408");
  // The final NUL is not shown in the quoted form; the reader adds it again.
  EXPECT_EQ(FormatValue("", {TypeString, Bytes("x\0"s)}), "@=\"x\"");
  EXPECT_EQ(FormatValue("b", {TypeBinary, {0xAB, 0x01}}), "\"b\"=hex:ab,01");
  EXPECT_EQ(FormatValue("m", {TypeMultiString, Bytes("a\0\0"s)}), "\"m\"=hex(7):61,00,00");
  // The type number in the brackets is hexadecimal: 11 becomes b. Without data nothing follows the
  // colon.
  EXPECT_EQ(FormatValue("q", {11, {}}), "\"q\"=hex(b):");
  // The third argument is the line end put after each continuation backslash. The name and "=hex:"
  // take 8 characters and 23 bytes take 3 each, so 77 stand before the backslash; the other 7
  // bytes go on a line indented by two blanks.
  std::string wrapped = FormatValue("b", {TypeBinary, std::vector<std::uint8_t>(30, 0x11)}, "\r\n");
  EXPECT_EQ(wrapped,
            "\"b\"=hex:11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,\\\r\n"
            "  11,11,11,11,11,11,11");
}

TEST(Regedit4Format, ReadsWhatPeopleAndOtherToolsWrite) {
  const std::string text =
      "REGEDIT4\r\n"
      "\r\n"
      "[hkey_current_user\\software\\corvane\\tarvik zoriv voredir v2]\r\n"
      "\"spaced\" = dword:408\r\n"
      "\"upper\"=HEX(2):41,00\r\n"
      "\"continued\"=hex:01,02,\\\r\n"
      "  03 , 4,\\\r\n"
      "\t05\r\n"
      "; a comment ending in a backslash \\\r\n"
      "\"after\"=\"x\"";
  // The key is spelled in lower case in the text but looked up as kKey, so these lookups also show
  // that key names match without regard to case.
  Document document = Document::Parse(text);
  // Fewer than eight digits are read as a number, not as leading bytes: 408 is 0x00000408.
  EXPECT_EQ(document.Find(kKey, "spaced")->data, (std::vector<std::uint8_t>{8, 4, 0, 0}));
  EXPECT_EQ(document.Find(kKey, "upper")->type, TypeExpandString);
  EXPECT_EQ(document.Find(kKey, "continued")->data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  // A comment's final backslash must not continue the line, or this value would be swallowed by
  // the comment above it.
  ASSERT_TRUE(document.Find(kKey, "after").has_value());
  EXPECT_EQ(document.Serialise(), text);

  // New lines follow the file's own line ends, and a last line without one gets one.
  ASSERT_TRUE(document.Set(kKey, "new", {TypeDword, {1, 0, 0, 0}}));
  EXPECT_EQ(document.Serialise(), text + "\r\n\"new\"=dword:00000001\r\n");
}

TEST(Regedit4Format, ChangesOnlyTheOneLineAndKeepsEverythingElseByteForByte) {
  // The s suffix on the last piece applies to the whole run of adjacent literals after kKey.
  // Without it the text would end at the NUL in the garbage line.
  const std::string text =
      "REGEDIT4\n"
      "\n"
      "; kept\n"
      "[" +
      kKey +
      "]\n"
      "\"Firmware\"=dword:00000408\n"
      "garbage \x01\x02 with a NUL \0 inside\n"
      "\"bad\"=dword:xyz\n"
      "\"cut\"=hex:01,02,\\\n"
      "  zz\n"
      "\"unterminated\"=\"abc\n"
      "\"app_Path\"=\"/old\"\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\n"
      "\"app_Path\"=\"/theirs\"\n"s;
  Document document = Document::Parse(text);
  // Lines that cannot be read count as no value, yet the comparison below requires them to stay in
  // the file.
  EXPECT_FALSE(document.Find(kKey, "bad").has_value());
  EXPECT_FALSE(document.Find(kKey, "cut").has_value());
  EXPECT_FALSE(document.Find(kKey, "unterminated").has_value());

  ASSERT_TRUE(document.Set(kKey, "app_Path", {TypeString, Bytes("/new\0"s)}));
  // A new value goes after the last value line of its section, so before the blank line that parts
  // it from the next section.
  ASSERT_TRUE(document.Set(kKey, "loader_Path", {TypeString, Bytes("/l\0"s)}));
  const std::string oldLine = "\"app_Path\"=\"/old\"\n";
  std::string expected = text;
  // Only our section's line is replaced; the value of the same name in the other section must keep
  // "/theirs".
  expected.replace(expected.find(oldLine), oldLine.size(),
                   "\"app_Path\"=\"/new\"\n\"loader_Path\"=\"/l\"\n");
  EXPECT_EQ(document.Serialise(), expected);
  EXPECT_EQ(Document::Parse(expected).Find("HKEY_CURRENT_USER\\Software\\Other", "app_Path")->data,
            Bytes("/theirs\0"s));
}

TEST(Regedit4Format, ContentWithoutHeaderOrKeyIsKeptAndTheKeyAdded) {
  Document document = Document::Parse("not a registry file");
  // The header goes in front with a blank line after it, the old text gets the line end it lacked,
  // and the new section follows after another blank line.
  EXPECT_TRUE(document.Set(kKey, "Firmware", {TypeDword, {8, 4, 0, 0}}));
  EXPECT_EQ(document.Serialise(),
            "REGEDIT4\n\nnot a registry file\n\n[" + kKey + "]\n\"Firmware\"=dword:00000408\n");

  Document empty = Document::Parse("");
  EXPECT_TRUE(empty.Set(kKey, "Firmware", {TypeDword, {8, 4, 0, 0}}));
  EXPECT_EQ(empty.Serialise(), EmptyKeyText(kKey) + "\"Firmware\"=dword:00000408\n");
}

TEST(Regedit4Format, HexValueCutOffByTheEndOfTheFileDoesNotSwallowWhatFollows) {
  // The last line ends in a continuation backslash with nothing after it, so whatever is appended
  // next is in danger of being read as more hex data.
  const std::string text = "REGEDIT4\n\n[" + kKey +
                           "]\n\"a\"=dword:00000001\n"
                           "[HKEY_CURRENT_USER\\Other]\n\"cut\"=hex:01,02,\\";
  Document document = Document::Parse(text);
  EXPECT_FALSE(document.Find("HKEY_CURRENT_USER\\Other", "cut").has_value());

  // The key's section comes first, so this one goes after "a" ...
  ASSERT_TRUE(document.Set(kKey, "b", {TypeDword, {2, 0, 0, 0}}));
  // ... and a new section goes after the cut-off line.
  ASSERT_TRUE(document.Set("HKEY_CURRENT_USER\\Third", "c", {TypeDword, {3, 0, 0, 0}}));
  const std::string written = document.Serialise();
  // The cut-off line must keep its bytes, backslash included; it is not repaired or removed.
  EXPECT_NE(written.find("[HKEY_CURRENT_USER\\Other]\n\"cut\"=hex:01,02,\\"), std::string::npos);

  Document reread = Document::Parse(written);
  EXPECT_EQ(reread.Find(kKey, "a")->data[0], 1);
  EXPECT_EQ(reread.Find(kKey, "b")->data[0], 2);
  EXPECT_EQ(reread.Find("HKEY_CURRENT_USER\\Third", "c")->data[0], 3);
  EXPECT_FALSE(reread.Find("HKEY_CURRENT_USER\\Other", "cut").has_value());
  EXPECT_EQ(reread.Serialise(), written);
}

TEST(Regedit4Format, ReadsWhatRegeditAccepts) {
  for (const SyntaxCase& c : SyntaxCases(kKey)) {
    SCOPED_TRACE(c.what);
    const std::string text = "REGEDIT4\n\n[" + kKey + "]\n" + c.body;
    Document document = Document::Parse(text);
    std::optional<StoredValue> read = document.Find(kKey, "v");
    // An empty c.v means that the line must not be read as a value. Stopping here on a mismatch
    // keeps c.v from being dereferenced while empty.
    ASSERT_EQ(read.has_value(), c.v.has_value());
    if (read) {
      EXPECT_EQ(read->type, c.v->type);
      EXPECT_EQ(read->data, c.v->data);
    }
    EXPECT_EQ(document.Serialise(), text);
  }
}

TEST(Regedit4Format, WriteReplacesAValueLineWithItsComment) {
  const std::string text = "REGEDIT4\n\n[" + kKey +
                           "]\n\"Firmware\"=dword:00000408 ; loader\n"
                           "\"app_Path\"=\"/a\" ; old\n";
  Document document = Document::Parse(text);
  // Set rewrites the whole line, so "; loader" goes with the old number. The comment on the
  // untouched line stays.
  ASSERT_TRUE(document.Set(kKey, "Firmware", {TypeDword, {0x09, 0x04, 0, 0}}));
  EXPECT_EQ(document.Serialise(), "REGEDIT4\n\n[" + kKey +
                                      "]\n\"Firmware\"=dword:00000409\n"
                                      "\"app_Path\"=\"/a\" ; old\n");
}

TEST(Regedit4Format, SectionAddedAfterAFileEndingInsideAHexValueIsNotSpentOnIt) {
  const std::string other = "HKEY_CURRENT_USER\\Other";
  // Three ways to end while the reader still waits for bytes: right at the backslash, after its
  // line end, and after blank and comment lines, which do not end a continuation.
  for (const std::string& ending : {"\"cut\"=hex:01,02,\\"s, "\"cut\"=hex:01,02,\\\r\n"s,
                                    "\"cut\"=hex:01,02,\\\n\n; to be continued\n  \n"s}) {
    SCOPED_TRACE(ending);
    const std::string text = "REGEDIT4\n\n[" + other + "]\n\"a\"=dword:00000001\n" + ending;
    Document document = Document::Parse(text);
    EXPECT_FALSE(document.Find(other, "cut").has_value());
    ASSERT_TRUE(document.Set(kKey, "Firmware", {TypeDword, {8, 4, 0, 0}}));
    const std::string written = document.Serialise();
    // The old text must be an exact prefix, so anything needed to finish the open value may only
    // come after it.
    EXPECT_EQ(written.substr(0, text.size()), text);
    Document reread = Document::Parse(written);
    EXPECT_EQ(reread.Find(kKey, "Firmware")->data[0], 8);
    EXPECT_EQ(reread.Find(other, "a")->data[0], 1);
    EXPECT_EQ(reread.Serialise(), written);

    // The next write goes into the section now read, not into another copy.
    ASSERT_TRUE(reread.Set(kKey, "app_Path", {TypeString, Bytes("/a\0"s)}));
    EXPECT_EQ(reread.Serialise(), written + "\"app_Path\"=\"/a\"\n");
  }
}

TEST(Regedit4Format, ValueOfAKeyDeletedLaterGoesAfterTheDeletion) {
  const std::string text =
      "REGEDIT4\n\n[" + kKey + "]\n\"Firmware\"=dword:00000408\n\n[-" + kKey + "]\n";
  Document document = Document::Parse(text);
  EXPECT_FALSE(document.Find(kKey, "Firmware").has_value());
  // Changing the first section's line would have no effect, because the deletion below it removes
  // the key again on reading. The value therefore needs a new section after the deletion.
  ASSERT_TRUE(document.Set(kKey, "Firmware", {TypeDword, {9, 4, 0, 0}}));
  EXPECT_EQ(document.Serialise(), text + "\n[" + kKey + "]\n\"Firmware\"=dword:00000409\n");
  EXPECT_EQ(document.Find(kKey, "Firmware")->data[0], 9);
}

TEST(Regedit4Format, NamesThatCannotBeOneLineAreRefused) {
  Document document = Document::Parse(EmptyKeyText(kKey));
  EXPECT_FALSE(document.Set(kKey, "two\nlines", {TypeDword, {0, 0, 0, 0}}));
  // The explicit length keeps the NUL as the fourth character of the name.
  EXPECT_FALSE(document.Set(kKey, std::string("nul\0", 4), {TypeDword, {0, 0, 0, 0}}));
  // A refused Set must not leave a half-made change behind.
  EXPECT_EQ(document.Serialise(), EmptyKeyText(kKey));
}

}  // namespace
}  // namespace tzv::regedit4
