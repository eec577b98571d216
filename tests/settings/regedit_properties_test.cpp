// What must hold for any settings file, checked over hand-written files that
// are awkward in every way we know of: an untouched file is written back byte
// for byte; setting a value changes only that value's bytes, reads back as
// written and leaves every other value as it read before; a file that cannot
// take a change is left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
const std::string kOther = "HKEY_CURRENT_USER\\Software\\Other";

// One file text. Where takesChanges is false, the tests expect every Set to be refused and the
// bytes to stay as they are, though the file must still be written back unchanged.
struct Input {
  const char* what;
  std::string text;
  bool takesChanges = true;
};

// Puts the byte-order mark in front. The conversion result is dereferenced unchecked, so the
// argument must be valid UTF-8.
std::string Utf16(std::string_view utf8) {
  return "\xFF\xFE" + *text::Utf8ToUtf16Le(utf8);
}

// Take care with escapes when adding inputs. "\x7f" stands apart from "ELF" because E would be
// read as a further hex digit, and the UTF-16BE text writes \000 before the 4 because a shorter
// octal escape would take in that digit. A literal with inner NULs needs the s suffix to keep its
// full length.
std::vector<Input> Inputs() {
  const std::string ours = "[" + kKey + "]";
  const std::string theirs = "[" + kOther + "]";
  return {
      {"empty", ""},
      {"header only, no line end", "REGEDIT4"},
      {"our key, CR LF", "REGEDIT4\r\n\r\n" + ours + "\r\n\"Firmware\"=dword:00000408\r\n"},
      {"no line end at the end", "REGEDIT4\n\n" + ours + "\n\"app_Path\"=\"/a\""},
      {"lone CRs", "REGEDIT4\r\r" + ours + "\r\"Firmware\"=dword:1\r\"x\"=\"a\rb\"\r"},
      {"mixed line ends",
       "REGEDIT4\n\r\n" + ours + "\r\"Firmware\"=dword:1\n\"app_Path\"=\"/a\"\r\n"},
      {"comments after values and sections",
       "REGEDIT4\n" + ours +
           " ; mine\n\"Firmware\"=dword:00000408 ; loader\n\"app_Path\"=\"/a\";x\n"},
      {"comments inside a continuation",
       "REGEDIT4\n" + ours +
           "\n\"blob\"=hex:01,\\\n; one\n\n  02,\\ ; two\n  03\n\"Firmware\"=dword:1\n"},
      {"our key twice, in other cases",
       "REGEDIT4\n" + ours + "\n\"firmware\"=dword:1\n" + theirs + "\n\"Firmware\"=dword:2\n[" +
           "hkey_current_user\\software\\corvane\\tarvik zoriv voredir v2]\n\"FIRMWARE\"=-\n"},
      {"our key deleted after its values",
       "REGEDIT4\n" + ours + "\n\"Firmware\"=dword:1\n\"app_Path\"=\"/a\"\n[-" + kKey + "]\n"},
      {"values before any section", "\"Firmware\"=dword:1\nREGEDIT4\n" + ours + "\n"},
      {"ends inside a hex value", "REGEDIT4\n" + theirs + "\n\"blob\"=hex:01,02,\\"},
      {"ends inside a hex value, then blanks and comments",
       "REGEDIT4\n" + theirs + "\n\"blob\"=hex:01,\\\n\n; c\n   \n"},
      {"ends inside a hex value in our key",
       "REGEDIT4\n" + ours + "\n\"Firmware\"=dword:1\n\"b\"=hex:\\"},
      {"double backslashes at the end", "REGEDIT4\n" + theirs + "\n\"\"=hex\\\\"},
      {"double backslashes after another key",
       "REGEDIT4\n" + ours + "\n\"a\"=dword:1\n" + theirs + "\n\"blob\"=hex:01,02,\\\\"},
      {"a value spent on an unfinished one",
       "REGEDIT4\n" + ours + "\n\"b\"=hex:01,\\\n\"Firmware\"=dword:1\n\"app_Path\"=\"/a\"\n"},
      {"a section spent on an unfinished value",
       "REGEDIT4\n" + theirs + "\n\"b\"=hex:01,\\\n" + ours + "\n\"Firmware\"=dword:1\n"},
      {"garbage and NULs",
       "\x7f"
       "ELF\0\0[\xff\xfe]\n\"Firmware\"=dword:\n\\\\\\\r\r\xff"s},
      {"unterminated strings and names", "REGEDIT4\n" + ours + "\n\"app_Path\"=\"/a\n\"Firm"},
      {"escaped NUL", "REGEDIT4\n" + ours + "\n\"app_Path\"=\"a\\0b\"\n"},
      {"brackets everywhere", "REGEDIT4\n[\n]\n[ x]\n[]\n" + ours + "]]\n[" + kKey + "\n"},
      {"UTF-8 BOM before REGEDIT4", "\xEF\xBB\xBFREGEDIT4\n" + ours + "\n"},
      {"version 5 in UTF-16",
       Utf16("Windows Registry Editor Version 5.00\r\n\r\n" + ours +
             "\r\n\"Firmware\"=dword:00000408\r\n\"app_Path\"=\"C:\\\\J\u00f6rg\"\r\n\r\n")},
      {"version 5 in UTF-16, ends inside a hex value",
       Utf16("Windows Registry Editor Version 5.00\r\n" + theirs + "\r\n\"b\"=hex(2):41,00,\\")},
      {"version 5 in UTF-16 with a lone surrogate",
       "\xFF\xFE" +
           *text::Utf8ToUtf16Le("Windows Registry Editor Version 5.00\r\n" + ours +
                                "\r\n\"app_Path\"=\"") +
           "\x00\xD8" + *text::Utf8ToUtf16Le("\"\r\n")},
      {"version 5 in UTF-8",
       "Windows Registry Editor Version 5.00\n" + ours + "\n\"m\"=hex(7):61,00\n"},
      {"UTF-16 cut inside a character",
       [&] {
         // The text ends in LF, the bytes 0A 00. Dropping the last byte leaves half a code unit,
         // so the length is odd.
         std::string whole = Utf16("Windows Registry Editor Version 5.00\r\n" + ours + "\r\n");
         return whole.substr(0, whole.size() - 1);
       }(),
       false},
      {"UTF-16 with an odd last byte", Utf16("REGEDIT4\r\n" + ours + "\r\n") + "\n", false},
      {"UTF-16BE", "\xFE\xFF\0R\0E\0G\0E\0D\0I\0T\0004\0\n"s, false},
  };
}

// The arguments of one Set call, tried on a fresh copy of each input.
struct Change {
  std::string key;
  std::string name;
  StoredValue value;
};

// Between them these replace lines in some inputs and add lines in others. No input has the
// section Third, so that change always needs a new one. Of the string types only "no NUL" lacks a
// final NUL; the property test relies on this when it works out what is read back.
std::vector<Change> Changes() {
  std::vector<std::uint8_t> binary;
  // The product wraps at 256: i = 37 gives 259, stored as 3. The 200 bytes all differ, because 7
  // and 256 have no common factor, so a lost or swapped byte shows, and they need several lines.
  for (int i = 0; i < 200; ++i) binary.push_back(static_cast<std::uint8_t>(i * 7));
  return {
      {kKey, "Firmware", {TypeDword, {0x09, 0x04, 0, 0}}},
      {kKey, "app_Path", {TypeString, {'/', 'n', 'e', 'w', 0}}},
      {kKey, "loader_Path", {TypeString, {'a', '\n', 'b', 0}}},
      {kKey, "", {TypeString, {'d', 0}}},
      {kKey, "blob", {TypeBinary, binary}},
      {kKey, "no NUL", {TypeExpandString, {'%', 'X', '%'}}},
      {kOther, "blob", {TypeDword, {1, 2, 3, 4}}},
      {"HKEY_CURRENT_USER\\Software\\Third", "x", {TypeMultiString, {'a', 0, 0}}},
  };
}

using Readings = std::map<std::pair<std::string, std::string>, StoredValue>;

// Folds ASCII letters only, whatever the locale, and leaves the bytes of UTF-8 sequences alone.
// Names that differ only in ASCII case thus share one map key.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return s;
}

// Every value the document reads as, through its public view.
Readings ReadAll(const Document& document) {
  // Entries only supply the names to ask for; the values come from Find, which weighs the whole
  // document. A name that occurs twice gets the same answer both times, so the result does not
  // depend on which of its lines is visited last.
  Readings readings;
  std::string section;
  for (const Entry& entry : document.entries()) {
    // Value lines carry no section of their own, so the last section line seen applies. Before the
    // first one the section is the empty string.
    if (entry.kind == EntryKind::Section) section = entry.section;
    if (entry.kind != EntryKind::Value && entry.kind != EntryKind::Deletion) continue;
    std::pair<std::string, std::string> id{Lower(section), Lower(entry.name)};
    std::optional<StoredValue> value = document.Find(section, entry.name);
    if (value) {
      readings[id] = *value;
    } else {
      // Find has no value here when the line cannot be read or when the value is deleted. Erasing
      // a name that was never stored does nothing.
      readings.erase(id);
    }
  }
  return readings;
}

bool Same(const StoredValue& a, const StoredValue& b) {
  return a.type == b.type && a.data == b.data;
}

// The largest raw text among the lines that named the value before.
std::size_t LargestLineNaming(const Document& document, const Change& change) {
  // Takes the largest line, not the sum, because a change may replace just one of several lines
  // with that name. The result is 0 if the name does not occur, and then no byte of the file may
  // go.
  std::size_t largest = 0;
  std::string section;
  for (const Entry& entry : document.entries()) {
    if (entry.kind == EntryKind::Section) section = entry.section;
    if ((entry.kind == EntryKind::Value || entry.kind == EntryKind::Deletion) &&
        Lower(section) == Lower(change.key) && Lower(entry.name) == Lower(change.name)) {
      largest = std::max(largest, entry.raw.size());
    }
  }
  return largest;
}

TEST(RegeditProperties, UntouchedFilesAreWrittenBackByteForByte) {
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.what);
    // The files that refuse changes are included: refusing to edit must not stop them from being
    // written back exactly.
    EXPECT_EQ(Document::Parse(input.text).Serialise(), input.text);
  }
}

TEST(RegeditProperties, OneChangeChangesOnlyThatValue) {
  for (const Input& input : Inputs()) {
    for (const Change& change : Changes()) {
      SCOPED_TRACE(std::string(input.what) + " / [" + change.key + "] \"" + change.name + "\"");
      const Document before = Document::Parse(input.text);
      // The copy leaves before as it was parsed, which the checks further down need for the old
      // entries and readings.
      Document after = before;
      const bool taken = after.Set(change.key, change.name, change.value);
      const std::string written = after.Serialise();
      if (!input.takesChanges) {
        EXPECT_FALSE(taken);
        EXPECT_EQ(written, input.text);
        continue;
      }
      // A failed ASSERT leaves the whole test, so the remaining inputs and changes are not tried
      // after it.
      ASSERT_TRUE(taken) << input.text;

      // Read again, the file holds the value as written and the others as before.
      const Document reread = Document::Parse(written);

      // Only the bytes of the value's own line went; everything else is still
      // there. A file without a header gets one (and a blank line) in front.
      std::string rest = written;
      const bool hadHeader =
          !before.entries().empty() && before.entries().front().kind == EntryKind::Header;
      if (!hadHeader && reread.entries().front().kind == EntryKind::Header) {
        std::size_t lines = 0;
        for (const Entry& entry : reread.entries()) lines += entry.raw.size();
        // The raw texts of the entries add up to the file without whatever stands before the first
        // entry, such as a byte-order mark. The difference is the offset at which the added header
        // starts.
        const std::size_t mark = written.size() - lines;
        ASSERT_GE(reread.entries().size(), 2u);
        // Takes out the new header and the blank line after it, so that what is left can be
        // compared with the input from its first byte.
        rest.erase(mark, reread.entries()[0].raw.size() + reread.entries()[1].raw.size());
      }
      std::size_t prefix = 0;
      const std::size_t shorter = std::min(rest.size(), input.text.size());
      while (prefix < shorter && rest[prefix] == input.text[prefix]) ++prefix;
      std::size_t suffix = 0;
      // The bound keeps a byte from being counted in both prefix and suffix. For the input "xAAy"
      // and the rest "xAy" the prefix is 2 and the suffix may be at most 1, so one byte counts as
      // gone. Without the bound the suffix would be 2 and the loss would not show.
      while (suffix < shorter - prefix &&
             rest[rest.size() - 1 - suffix] == input.text[input.text.size() - 1 - suffix]) {
        ++suffix;
      }
      // What is left between prefix and suffix is the part of the input that is gone. A pure
      // insertion leaves 0, and a replacement at most the old line.
      EXPECT_LE(input.text.size() - prefix - suffix, LargestLineNaming(before, change)) << written;

      EXPECT_EQ(reread.Serialise(), written);
      std::optional<StoredValue> value = reread.Find(change.key, change.name);
      ASSERT_TRUE(value.has_value()) << written;
      StoredValue expected = change.value;
      // The data "%X%" is set without a NUL and read back with one. The other string values in
      // Changes() end in NUL already.
      if (expected.type == TypeExpandString) expected.data.push_back(0);
      EXPECT_TRUE(Same(*value, expected)) << written;
      Readings old = ReadAll(before);
      Readings now = ReadAll(reread);
      // The changed value is taken out of both maps. Equal sizes, together with every old entry
      // being found again, then mean that nothing else was added or lost.
      old.erase({Lower(change.key), Lower(change.name)});
      now.erase({Lower(change.key), Lower(change.name)});
      EXPECT_EQ(old.size(), now.size()) << written;
      for (const auto& [id, stored] : old) {
        // Must come before now[id], which would insert an empty entry for an unknown id.
        ASSERT_TRUE(now.count(id)) << id.first << " " << id.second << "\n" << written;
        EXPECT_TRUE(Same(now[id], stored)) << id.first << " " << id.second;
      }

      // The same change again changes nothing more.
      Document again = reread;
      ASSERT_TRUE(again.Set(change.key, change.name, change.value));
      EXPECT_EQ(again.Serialise(), written);
    }
  }
}

}  // namespace
}  // namespace tzv::regedit4
