// Per-board values: the values file read, the guard on where a value goes,
// and their taking marked in a file that a station started again, or
// another station, reads back.
#include "station/value_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "station/marks_file.h"
#include "station/patch_values.h"
#include "update_rig.h"

namespace tzv::station {
namespace {

using tzv::testing::TempDir;

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ValueLines, AreOneValueALineOfOneLength) {
  struct Case {
    std::string contents;
    bool asText;
    std::vector<std::string> lines;  // empty: refused
    std::string says;
  };
  const std::vector<Case> cases = {
      {"0A0B\n0c0d\n", false, {"0A0B", "0c0d"}, ""},
      {"0A0B\r\n0C0D", false, {"0A0B", "0C0D"}, ""},
      {"SN 1\nSN 2\n", true, {"SN 1", "SN 2"}, ""},
      {"0A0B\n\n0C0D\n", false, {}, "line 2 is empty"},
      {"0A0B\n0C0\n", false, {}, "line 2 is no value of hex digits"},
      {"0A0B\n0G0D\n", false, {}, "line 2 is no value of hex digits"},
      {"0A0B\n0C0D0E\n", false, {}, "line 2 has 6 characters, line 1 4"},
      {"SN1\nSN22\n", true, {}, "line 2 has 4 characters"},
      {"", false, {}, "it holds no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    std::vector<std::string> lines;
    std::string error;
    EXPECT_EQ(ParseValueLines(c.contents, c.asText, lines, error), !c.lines.empty());
    if (c.lines.empty()) {
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    } else {
      EXPECT_EQ(lines, c.lines);
    }
  }
  EXPECT_EQ(ListValue("0aFF", false).bytes, (std::vector<std::uint8_t>{0x0a, 0xff}));
  EXPECT_EQ(ListValue("SN 1", true).bytes, (std::vector<std::uint8_t>{'S', 'N', ' ', '1'}));
}

TEST(PatchGuard, RefusesAValueOutsideTheImageOrNotOnItsPlaceholder) {
  std::vector<std::uint8_t> image(64, 0x11);
  std::fill(image.begin() + 8, image.begin() + 12, 0xFF);
  const std::vector<std::uint8_t> erased = {0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    std::uint64_t offset;
    std::size_t width;
    std::optional<std::vector<std::uint8_t>> expect;
    std::string says;  // empty: allowed
  };
  const std::vector<Case> cases = {
      {8, 4, erased, ""},
      {60, 4, std::nullopt, ""},
      {61, 4, std::nullopt, "does not fit in the image of 64 bytes"},
      {64, 1, std::nullopt, "does not fit"},
      {~0ull, 4, std::nullopt, "does not fit"},
      {9, 4, erased, "the image holds ffffff11 at offset 9, not ffffffff"},
      {8, 4, std::vector<std::uint8_t>{0xFF, 0xFF}, "--patch-expect has 2 bytes, the values 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::string refusal = PatchRefusal(image, c.offset, c.width, c.expect);
    if (c.says.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
    }
  }
  const ImageBytes base = std::make_shared<const std::vector<std::uint8_t>>(image);
  const ImageBytes board = Patched(base, 8, {1, 2, 3, 4});
  EXPECT_EQ(std::vector<std::uint8_t>(board->begin() + 7, board->begin() + 13),
            (std::vector<std::uint8_t>{0x11, 1, 2, 3, 4, 0x11}));
  EXPECT_EQ((*base)[8], 0xFF) << "the base image is every board's: never changed";
}

TEST(CounterValues, AreDecimalDigitsOrALittleEndianNumber) {
  EXPECT_EQ(CounterValue(CounterForm::Decimal, 42, 6).bytes,
            (std::vector<std::uint8_t>{'0', '0', '0', '0', '4', '2'}));
  EXPECT_EQ(CounterValue(CounterForm::Decimal, 42, 6).text, "000042");
  EXPECT_EQ(CounterValue(CounterForm::Le32, 0x01020304, 0).bytes,
            (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(CounterValue(CounterForm::Le32, 0x01020304, 0).text, "16909060");
  EXPECT_EQ(CounterLimit(CounterForm::Decimal, 3), 999u);
  EXPECT_EQ(CounterLimit(CounterForm::Le32, 0), 0xFFFFFFFFu);
}

class ValueSourceTest : public ::testing::Test {
 protected:
  std::unique_ptr<ValueSource> List(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 1; i <= count; ++i) {
      // Appended, not concatenated: GCC 12 at -O3 for Windows warns falsely (-Wrestrict).
      std::string line(1, '0');
      line += static_cast<char>('0' + i % 10);
      line += "AA";
      lines.push_back(line);
    }
    std::string error;
    std::unique_ptr<MarksFile> marks = MarksFile::Open(marksPath, error);
    EXPECT_TRUE(marks) << error;
    return ValueSource::FromList(std::move(lines), false, std::move(marks));
  }
  std::string TakeText(ValueSource& source, const std::string& serial) {
    PatchValue value;
    std::string error;
    const ValueSource::Taken taken = source.Take(serial, value, error);
    if (taken == ValueSource::Taken::UsedUp) return "used up";
    if (taken == ValueSource::Taken::Failed) return "failed: " + error;
    return value.text;
  }

  TempDir dir;
  const std::string marksPath = (dir.path() / "values.txt.used").string();
};

TEST_F(ValueSourceTest, ABoardWithASerialKeepsItsValueAndOneWithoutGetsANewOne) {
  std::unique_ptr<ValueSource> source = List(5);
  EXPECT_EQ(TakeText(*source, "A"), "01AA");
  EXPECT_EQ(TakeText(*source, ""), "02AA");
  EXPECT_EQ(TakeText(*source, "A"), "01AA");
  EXPECT_EQ(TakeText(*source, ""), "03AA");
  EXPECT_EQ(TakeText(*source, "B C%"), "04AA");
  EXPECT_EQ(TakeText(*source, "B C%"), "04AA");
  EXPECT_EQ(TakeText(*source, "D"), "05AA");
  EXPECT_EQ(TakeText(*source, "E"), "used up");
  EXPECT_EQ(TakeText(*source, "A"), "01AA") << "its own value is no new one";
  EXPECT_EQ(ReadText(marksPath), "1 A 01AA\n2 - 02AA\n3 - 03AA\n4 B%20C%25 04AA\n5 D 05AA\n");
}

TEST_F(ValueSourceTest, AnotherSourceOnTheSameMarksGoesOnFromThemAndKnowsTheirBoards) {
  std::unique_ptr<ValueSource> first = List(6);
  std::unique_ptr<ValueSource> second = List(6);
  EXPECT_EQ(TakeText(*first, "A"), "01AA");
  EXPECT_EQ(TakeText(*second, "B"), "02AA");
  EXPECT_EQ(TakeText(*first, "C"), "03AA");
  EXPECT_EQ(TakeText(*second, "A"), "01AA") << "the board the other station wrote";
  first.reset();
  // A station started again reads every mark back.
  std::unique_ptr<ValueSource> again = List(6);
  EXPECT_EQ(TakeText(*again, "C"), "03AA");
  EXPECT_EQ(TakeText(*again, "D"), "04AA");
}

TEST_F(ValueSourceTest, AMarkCutShortPassesItsValueByAndStandsOnItsOwnLine) {
  // A station that stopped mid-mark: that value may be on a board.
  std::ofstream(marksPath, std::ios::binary) << "1 A 01AA\n2 B 0";
  std::unique_ptr<ValueSource> source = List(8);
  EXPECT_EQ(TakeText(*source, "C"), "03AA");
  EXPECT_EQ(TakeText(*source, "D"), "04AA");
  EXPECT_EQ(TakeText(*source, "B"), "05AA") << "its mark was never whole";
  // Another station stopped mid-mark later on: passed by too.
  std::ofstream(marksPath, std::ios::binary | std::ios::app) << "6 E";
  EXPECT_EQ(TakeText(*source, "F"), "07AA");
  EXPECT_EQ(ReadText(marksPath), "1 A 01AA\n2 B 0\n3 C 03AA\n4 D 04AA\n5 B 05AA\n6 E\n7 F 07AA\n");
}

TEST_F(ValueSourceTest, ACounterStartsWhereItsMarksEnd) {
  std::ofstream(marksPath, std::ios::binary) << "41 X 41\n";
  std::string error;
  std::unique_ptr<ValueSource> counter =
      ValueSource::Counter(CounterForm::Decimal, 7, 2, MarksFile::Open(marksPath, error));
  EXPECT_EQ(counter->width(), 2u);
  EXPECT_EQ(TakeText(*counter, "A"), "42");
  EXPECT_EQ(TakeText(*counter, "B"), "43");
  std::unique_ptr<ValueSource> full = ValueSource::Counter(
      CounterForm::Decimal, 99, 2, MarksFile::Open((dir.path() / "other").string(), error));
  EXPECT_EQ(TakeText(*full, "A"), "99");
  EXPECT_EQ(TakeText(*full, "B"), "used up");
}

}  // namespace
}  // namespace tzv::station
