// Version 5 registry files ("Windows Registry Editor Version 5.00"): UTF-16LE
// with a byte-order mark as regedit exports them, and UTF-8 with or without one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "regedit_syntax_cases.h"
#include "settings/linux/regedit4_format.h"
#include "settings/linux/text_encoding.h"

namespace tzv::regedit4 {
namespace {

using namespace std::string_literals;

const std::string& kKey = kProgramKey;

constexpr auto Bytes = &CaseBytes;

// Adds no byte-order mark; callers put it in front themselves. The result is dereferenced
// unchecked, so the argument must be valid UTF-8.
std::string Utf16(std::string_view utf8) {
  return *text::Utf8ToUtf16Le(utf8);
}

// The same text in each form a version 5 file comes in.
struct Form {
  const char* what;
  // A plain function pointer, to which the lambdas below convert because they capture nothing.
  std::string (*bytes)(std::string_view utf8);
  // What the parsed document must report. UTF-8 without a mark is expected as plain Bytes.
  Encoding encoding;
};
const std::vector<Form> kForms = {
    {"UTF-16LE with BOM", [](std::string_view t) { return "\xFF\xFE" + Utf16(t); },
     Encoding::Utf16Le},
    {"UTF-8 with BOM", [](std::string_view t) { return "\xEF\xBB\xBF" + std::string(t); },
     Encoding::Utf8WithBom},
    {"UTF-8", [](std::string_view t) { return std::string(t); }, Encoding::Bytes},
};

// Kept as UTF-8 and turned into each form by Form::bytes. Hex data of the string types is UTF-16LE
// in every form: ac,20 is U+20AC. Two lines cannot be converted: "odd" has three bytes, and 00,d8
// is the surrogate D800 without its partner. Building this at start-up from kKey works because
// kProgramKey is an inline variable defined earlier in the same translation unit.
const std::string kExport =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[" +
    kKey +
    "]\r\n"
    "\"app_Path\"=\"C:\\\\J\u00f6rg\\\\\u20ac \\\"1\\\".bin\"\r\n"
    "\"expand\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,ac,20,00,00\r\n"
    "\"Firmware\"=dword:00000408\r\n"
    "\"multi\"=hex(7):61,00,00,00,f6,00,00,00,00,00\r\n"
    "\"no NUL\"=hex(2):41,00\r\n"
    "\"odd\"=hex(2):41,00,42\r\n"
    "\"lone surrogate\"=hex(1):00,d8,00,00\r\n"
    "\"bin\"=hex:c3,b6\r\n"
    "\"wide name \u00e9\"=dword:00000001\r\n"
    "\r\n";

TEST(RegeditVersion5, ReadsEveryFormWithStringDataFromUtf16) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.what);
    const std::string file = form.bytes(kExport);
    Document document = Document::Parse(file);
    EXPECT_EQ(document.encoding(), form.encoding);
    // True for both UTF-8 forms as well: how the file's text is encoded does not change how its
    // hex string data is read.
    EXPECT_TRUE(document.wideStrings());
    EXPECT_EQ(document.Serialise(), file);

    struct Expected {
      const char* name;
      std::optional<StoredValue> value;
    };
    // String data is expected in UTF-8 whatever the file holds. For "multi", 61,00,00,00,f6,00 and
    // two more zero units become 61 00 C3 B6 00 00. Binary data is not converted, so c3,b6 stays
    // two bytes.
    const std::vector<Expected> expected = {
        {"app_Path", StoredValue{TypeString, Bytes("C:\\J\u00f6rg\\\u20ac \"1\".bin\0"s)}},
        {"expand", StoredValue{TypeExpandString, Bytes("%HOME%\u20ac\0"s)}},
        {"Firmware", StoredValue{TypeDword, {0x08, 0x04, 0, 0}}},
        {"multi", StoredValue{TypeMultiString, Bytes("a\0\u00f6\0\0"s)}},
        {"no NUL", StoredValue{TypeExpandString, Bytes("A\0"s)}},
        {"odd", std::nullopt},
        {"lone surrogate", std::nullopt},
        {"bin", StoredValue{TypeBinary, {0xC3, 0xB6}}},
        {"wide name \u00e9", StoredValue{TypeDword, {1, 0, 0, 0}}},
    };
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.name);
      std::optional<StoredValue> read = document.Find(kKey, e.name);
      ASSERT_EQ(read.has_value(), e.value.has_value());
      if (!read) continue;
      EXPECT_EQ(read->type, e.value->type);
      EXPECT_EQ(read->data, e.value->data);
    }
  }
}

TEST(RegeditVersion5, WritesChangesInTheFilesOwnEncodingAndForm) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.what);
    Document document = Document::Parse(form.bytes(kExport));
    ASSERT_TRUE(document.Set(kKey, "app_Path", {TypeString, Bytes("/home/j\u00f6rg/a.bin\0"s)}));
    ASSERT_TRUE(document.Set(kKey, "Firmware", {TypeDword, {0x09, 0x04, 0, 0}}));
    ASSERT_TRUE(document.Set(kKey, "loader_Path", {TypeString, Bytes("two\nlines\0"s)}));
    ASSERT_TRUE(document.Set(kKey, "list", {TypeMultiString, Bytes("\u00e9\0\0"s)}));

    // The expected text is edited as UTF-8 and encoded only for the comparison, so one text serves
    // all three forms.
    std::string expected = kExport;
    auto swap = [&](const std::string& from, const std::string& to) {
      // The old text must occur in expected: if find returned npos, replace would throw
      // std::out_of_range. Only the first occurrence is changed.
      expected.replace(expected.find(from), from.size(), to);
    };
    swap("\"app_Path\"=\"C:\\\\J\u00f6rg\\\\\u20ac \\\"1\\\".bin\"",
         "\"app_Path\"=\"/home/j\u00f6rg/a.bin\"");
    swap("dword:00000408", "dword:00000409");
    // New values follow the section's last value in the order they were set, before the closing
    // blank line. The line break makes loader_Path a hex value. Its 9 characters and NUL are 20
    // bytes in UTF-16, of which 18 fit: 21 characters of name and type plus 18 times 3 make 75
    // before the backslash.
    swap("\"wide name \u00e9\"=dword:00000001\r\n",
         "\"wide name \u00e9\"=dword:00000001\r\n"
         "\"loader_Path\"=hex(1):74,00,77,00,6f,00,0a,00,6c,00,69,00,6e,00,65,00,73,00,\\\r\n"
         "  00,00\r\n"
         "\"list\"=hex(7):e9,00,00,00,00,00\r\n");
    EXPECT_EQ(document.Serialise(), form.bytes(expected));

    Document reread = Document::Parse(document.Serialise());
    EXPECT_EQ(reread.Find(kKey, "loader_Path")->data, Bytes("two\nlines\0"s));
    EXPECT_EQ(reread.Find(kKey, "list")->data, Bytes("\u00e9\0\0"s));
  }
}

TEST(RegeditVersion5, NewSectionInAUtf16FileIsUtf16Too) {
  const std::string file = "\xFF\xFE" + Utf16("Windows Registry Editor Version 5.00\r\n");
  Document document = Document::Parse(file);
  ASSERT_TRUE(document.Set(kKey, "Firmware", {TypeDword, {8, 4, 0, 0}}));
  EXPECT_EQ(document.Serialise(),
            "\xFF\xFE" + Utf16("Windows Registry Editor Version 5.00\r\n\r\n[" + kKey +
                               "]\r\n\"Firmware\"=dword:00000408\r\n"));

  // A UTF-16 file without a header gets the version 5 one.
  Document headless = Document::Parse("\xFF\xFE" + Utf16("; nothing yet\r\n"));
  ASSERT_TRUE(headless.Set(kKey, "Firmware", {TypeDword, {8, 4, 0, 0}}));
  EXPECT_EQ(
      headless.Serialise(),
      "\xFF\xFE" + Utf16("Windows Registry Editor Version 5.00\r\n\r\n; nothing yet\r\n\r\n[" +
                         kKey + "]\r\n\"Firmware\"=dword:00000408\r\n"));
}

TEST(RegeditVersion5, FilesThatCannotBeAddedToSafelyAreLeftAlone) {
  const std::string valid = "\xFF\xFE" + Utf16(kExport);
  const std::vector<std::pair<const char*, std::string>> files = {
      {"UTF-16 cut inside a character", valid.substr(0, valid.size() - 1)},
      {"UTF-16BE", "\xFE\xFF" + std::string("\0R\0E\0G", 6)},
  };
  for (const auto& [what, file] : files) {
    SCOPED_TRACE(what);
    Document document = Document::Parse(file);
    EXPECT_FALSE(document.Set(kKey, "Firmware", {TypeDword, {9, 4, 0, 0}}));
    EXPECT_EQ(document.Serialise(), file);
  }

  // Text the file's encoding cannot hold: a name or a value that is no UTF-8.
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.what);
    Document document = Document::Parse(form.bytes(kExport));
    // The byte F6 starts no valid UTF-8 sequence here, so it has no UTF-16 form. It is refused in
    // the UTF-8 files too, for values and names alike, and the document stays as parsed.
    EXPECT_FALSE(document.Set(kKey, "app_Path", {TypeString, Bytes("/j\xF6rg\0"s)}));
    EXPECT_FALSE(document.Set(kKey, "j\xF6rg", {TypeDword, {9, 4, 0, 0}}));
    EXPECT_FALSE(document.Set(kKey, "list", {TypeMultiString, Bytes("\xF6\0\0"s)}));
    EXPECT_EQ(document.Serialise(), form.bytes(kExport));
  }
}

TEST(RegeditVersion5, Utf8ConversionRefusesWhatIsNotUtf8) {
  // In order: an overlong form of "/", the surrogate D800, a code point above 10FFFF, a sequence
  // cut short, a continuation byte without a start, and a byte that never occurs in UTF-8.
  for (const std::string& bad :
       {"\xC0\xAF"s, "\xED\xA0\x80"s, "\xF4\x90\x80\x80"s, "\xE2\x82"s, "\x80"s, "\xFF"s}) {
    EXPECT_FALSE(text::Utf8ToUtf16Le(bad).has_value()) << bad;
  }
  // Holds sequences of one, two, three and four bytes, and a NUL, which must not end the
  // conversion.
  const std::string all = "a\0\u00e9\u20ac\U0001F600"s;
  EXPECT_EQ(text::Utf16LeToUtf8(*text::Utf8ToUtf16Le(all)), all);
  // 1F600 less 10000 is F600. Its upper ten bits, 3D, give D83D and its lower ten, 200, give DE00,
  // each stored low byte first.
  EXPECT_EQ(*text::Utf8ToUtf16Le("\U0001F600"), "\x3D\xD8\x00\xDE"s);
  EXPECT_FALSE(text::Utf16LeToUtf8("\x3D\xD8"s).has_value());
  // A low surrogate without a high one before it is refused, even though a valid A follows.
  EXPECT_FALSE(text::Utf16LeToUtf8("\x00\xDE\x41\x00"s).has_value());
  EXPECT_FALSE(text::Utf16LeToUtf8("A"s).has_value());
  // The lossy conversion puts U+FFFD for the lone surrogate, keeps the A and drops the odd last
  // byte.
  EXPECT_EQ(text::Utf16LeToUtf8Lossy("\x00\xDE\x41\x00\x42"s), "\uFFFDA");
}

}  // namespace
}  // namespace tzv::regedit4
