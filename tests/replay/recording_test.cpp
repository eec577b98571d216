// A recording is input like any other: whatever a file holds, it is read or
// refused with the file, the line and what is wrong.
#include <gtest/gtest.h>

#include "recording/recording_reader.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>

#include "sparse_file.h"
#include "update_rig.h"

namespace tzv {
namespace {

const std::string kHeader = R"({"format":"tzv-recording","version":1,"tool":"t","mode":"app"})";
const std::string kDevice =
    R"({"time_us":1,"event":"device","path":"/dev/hidraw3","vendor":"8865","product":"8856","version":"0200","serial":"S1"})";
const std::string kOut =
    R"({"time_us":5,"event":"out","path":"/dev/hidraw3","hex":"00310000000000000000000000000000000000000000000000000000000000000000"})";

TEST(ReadRecording, AWellFormedOne) {
  const RecordingRead read = ParseRecording(
      kHeader + "\n" + kDevice + "\r\n" + kOut + "\n" +
          R"({"time_us":9,"event":"in","path":"/dev/hidraw3","hex":"01ff"})" + "\n" +
          R"({ "time_us" : 9 , "event":"open-failed","path":"/dev/hidraw3","error":"\u00e9\"\\","busy":true,"later":null})" +
          "\n" + R"({"time_us":10,"event":"log","text":"Update Success."})" + "\n" +
          R"({"time_us":11,"event":"end","exit":0})" + "\n",
      "rec.jsonl");
  ASSERT_TRUE(read.recording) << read.error;
  const Recording& r = *read.recording;
  EXPECT_EQ(r.mode, "app");
  ASSERT_EQ(r.events.size(), 6u);
  EXPECT_EQ(r.events[0].identity.path, "/dev/hidraw3");
  EXPECT_EQ(r.events[0].identity.vendorId, 0x8865);
  EXPECT_EQ(r.events[0].identity.serialNumber, "S1");
  EXPECT_EQ(r.events[1].bytes.size(), 34u);
  EXPECT_EQ(r.events[1].line, 3u);
  EXPECT_EQ(r.events[2].bytes, (std::vector<std::uint8_t>{0x01, 0xff}));
  EXPECT_EQ(r.events[3].text, "\xc3\xa9\"\\");
  EXPECT_TRUE(r.events[3].busy);
  EXPECT_EQ(r.events[5].exitStatus, 0);
}

struct RecordingFault {
  std::string name;
  std::string text;
  std::string error;
};

// The row's name in CTest's listing, not its bytes.
void PrintTo(const RecordingFault& c, std::ostream* os) {
  *os << c.name;
}

std::vector<RecordingFault> RecordingFaults() {
  const std::string device = kHeader + "\n" + kDevice + "\n";
  return {
      {"not_json", "hello\n", "rec line 1: not a JSON object"},
      {"other_format", R"({"format":"other","version":1})", "rec line 1: not a recording"},
      {"no_format", R"({"time_us":1,"event":"out"})",
       "rec line 1: not a recording: the first line names no \"format\""},
      {"version_2", R"({"format":"tzv-recording","version":2})",
       "rec line 1: format version 2, this program reads version 1"},
      {"no_version", R"({"format":"tzv-recording"})", "rec line 1: \"version\" is missing"},
      // Cut off in the middle of a line, as a full disk or a killed run leaves it.
      {"cut_inside_string",
       device + R"({"time_us":5,"event":"out","path":"/dev/hidraw3","hex":"0031)",
       "rec line 3: the line ends inside a string"},
      {"cut_after_brace",
       device + R"({"time_us":5,"event":"out","path":"/dev/hidraw3","hex":"0031"})" + "\n{",
       "rec line 4: "},
      {"empty_line", device + "\n" + kOut + "\n", "rec line 3: an empty line"},
      {"unknown_event", device + R"({"time_us":5,"event":"jump","path":"p"})",
       "rec line 3: an unknown event \"jump\""},
      {"no_time", device + R"({"event":"out","path":"p","hex":""})",
       "rec line 3: \"time_us\" is missing"},
      {"negative_time", device + R"({"time_us":-4,"event":"in","path":"p","hex":""})",
       "rec line 3: \"time_us\" is -4, outside"},
      {"fractional_time", device + R"({"time_us":5.5,"event":"in","path":"p","hex":""})",
       "rec line 3: numbers in a recording are whole numbers"},
      {"time_too_large",
       device + R"({"time_us":99999999999999999999,"event":"in","path":"p","hex":""})",
       "rec line 3: a number too large"},
      {"odd_hex", device + R"({"time_us":5,"event":"in","path":"p","hex":"003"})",
       "rec line 3: \"hex\" has an odd number of hex digits"},
      {"bad_hex_digit", device + R"({"time_us":5,"event":"in","path":"p","hex":"00zz"})",
       "rec line 3: \"hex\" holds a character that is no hex digit"},
      {"report_too_long",
       device + R"({"time_us":5,"event":"in","path":"p","hex":")" + std::string(130, '0') + "\"}",
       "rec line 3: a report longer than 64 bytes"},
      {"empty_path", device + R"({"time_us":5,"event":"in","path":"","hex":""})",
       "rec line 3: \"path\" is empty"},
      {"no_path", device + R"({"time_us":5,"event":"in","hex":"00"})",
       "rec line 3: \"path\" is missing"},
      {"path_control_character",
       device + R"({"time_us":5,"event":"in","path":"p\u001b[2J","hex":"00"})",
       "rec line 3: \"path\" holds a control character"},
      {"error_control_character",
       device + R"({"time_us":5,"event":"open-failed","path":"p","error":"x\nError: forged"})",
       "rec line 3: \"error\" holds a control character"},
      {"event_control_characters", device + R"({"time_us":5,"event":"log\n\u001b","path":"p"})",
       "rec line 3: an unknown event \"log\\x0a\\x1b\""},
      {"path_not_string", device + R"({"time_us":5,"event":"in","path":7,"hex":"00"})",
       "rec line 3: \"path\" is not a string"},
      {"path_twice", device + R"({"time_us":5,"event":"in","path":"p","path":"q","hex":"00"})",
       "rec line 3: \"path\" given twice"},
      {"nested_object", device + R"({"time_us":5,"event":"in","path":{"a":1},"hex":"00"})",
       "rec line 3: nested objects and arrays are not part of a recording"},
      {"text_after_object", device + R"({"time_us":5,"event":"in","path":"p","hex":"00"} x)",
       "rec line 3: text after the object"},
      {"raw_tab_in_string", device + "{\"time_us\":5,\"event\":\"log\",\"text\":\"a\tb\"}",
       "rec line 3: a control character inside a string"},
      {"broken_surrogate", device + R"({"time_us":5,"event":"log","text":"\ud800"})",
       "rec line 3: a broken surrogate pair"},
      {"unknown_escape", device + R"({"time_us":5,"event":"log","text":"\q"})",
       "rec line 3: an unknown escape in a string"},
      {"vendor_not_hex",
       kHeader + "\n" +
           R"({"time_us":1,"event":"device","path":"p","vendor":"88x5","product":"8856","version":"0200"})",
       "rec line 2: \"vendor\" is not four hex digits"},
      {"exit_too_large",
       device + R"({"time_us":5,"event":"outcome","status":"success","exit":300})",
       "rec line 3: \"exit\" is 300, outside 0 to 255"},
      {"busy_not_bool", device + R"({"time_us":5,"event":"open-failed","path":"p","busy":"yes"})",
       "rec line 3: \"busy\" is not true or false"},
      // The run's exit status is its last line: a file that goes on after it
      // was put together from more than one.
      {"end_not_last", device + R"({"time_us":5,"event":"end","exit":0})" + "\n" + kOut,
       "rec line 3: an \"end\" that is not the last line"},
      {"unknown_mode", R"({"format":"tzv-recording","version":1,"mode":"erase"})",
       "rec line 1: \"mode\" is \"erase\", not app, loader or info"},
      // One endless line: refused by its length, not read to its end.
      {"endless_line", device + R"({"time_us":5,"event":"log","text":")" + std::string(70000, 'a'),
       "rec line 3: a line longer than 65536 bytes"},
  };
}

class EveryFault : public ::testing::TestWithParam<RecordingFault> {};

TEST_P(EveryFault, NamesTheLineAndWhatIsWrong) {
  const RecordingRead read = ParseRecording(GetParam().text, "rec");
  EXPECT_FALSE(read.recording);
  EXPECT_EQ(read.error.rfind(GetParam().error, 0), 0u) << read.error;
}

INSTANTIATE_TEST_SUITE_P(ReadRecording, EveryFault, ::testing::ValuesIn(RecordingFaults()),
                         [](const ::testing::TestParamInfo<RecordingFault>& row) {
                           return row.param.name;
                         });

TEST(ReadRecording, AnEmptyFileIsNoRecording) {
  EXPECT_EQ(ParseRecording("", "rec").error, "rec: empty: no recording");
}

// A line that names a device, and the number of devices, are bounded by
// what one run of the tool makes; a file beyond them is refused at the line
// that goes beyond, before it can take the machine's memory.
TEST(ReadRecording, NoMoreDevicesOrLinesThanARunMakes) {
  const auto device = [](std::size_t n) {
    return R"({"time_us":1,"event":"device","path":"/dev/hidraw)" + std::to_string(n) +
           R"(","vendor":"8865","product":"8856","version":"0200"})" + "\n";
  };
  std::string many = kHeader + "\n";
  for (std::size_t n = 0; n < kMaxRecordedDevices; ++n) many += device(n);
  EXPECT_TRUE(ParseRecording(many, "rec").recording);
  many += device(kMaxRecordedDevices);
  EXPECT_EQ(ParseRecording(many, "rec").error,
            "rec line " + std::to_string(kMaxRecordedDevices + 2) +
                ": more than 256 devices, no run of this tool uses as many");

  // The lines of one device and those about none, with smaller bounds.
  const RecordingLimits limits{2, 3};
  const std::string log = R"({"time_us":2,"event":"log","text":"a"})";
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {kHeader + "\n" + kDevice + "\n" + kOut + "\n" + kOut + "\n", ""},
      {kHeader + "\n" + kDevice + "\n" + kOut + "\n" + kOut + "\n" + kOut + "\n",
       "rec line 5: more than 3 lines about /dev/hidraw3, no run of this tool makes as many"},
      {kHeader + "\n" + log + "\n" + log + "\n" + log + "\n" + log + "\n",
       "rec line 5: more than 3 lines about no device, no run of this tool makes as many"},
      {kHeader + "\n" + device(1) + device(2) + device(3),
       "rec line 4: more than 2 devices, no run of this tool uses as many"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const RecordingRead read = ParseRecording(c.text, "rec", limits);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.recording.has_value(), c.error.empty());
  }
}

// A file is read a piece at a time: lines that span two pieces, and a line
// too long that does, come out as from the whole text.
TEST(ReadRecording, AFileReadInPiecesReadsAsItsWholeText) {
  testing::TempDir dir;
  std::string text = kHeader + "\n" + kDevice + "\n";
  // Lines of 1, 2, 3 ... bytes of text: their ends fall at every offset of
  // the pieces.
  for (std::size_t n = 0; text.size() < (std::size_t{5} << 20); ++n) {
    text += R"({"time_us":3,"event":"log","path":"/dev/hidraw3","text":")" +
            std::string(n % 3000, 'x') + "\"}\n";
  }
  const std::string whole = (dir.path() / "whole.jsonl").string();
  std::ofstream(whole, std::ios::binary) << text;
  const RecordingRead read = ReadRecording(whole);
  const RecordingRead parsed = ParseRecording(text, whole);
  ASSERT_TRUE(read.recording) << read.error;
  ASSERT_TRUE(parsed.recording) << parsed.error;
  ASSERT_EQ(read.recording->events.size(), parsed.recording->events.size());
  for (std::size_t i = 0; i < parsed.recording->events.size(); ++i) {
    ASSERT_EQ(read.recording->events[i].text, parsed.recording->events[i].text) << i;
    ASSERT_EQ(read.recording->events[i].line, parsed.recording->events[i].line) << i;
  }

  // A line without its end, longer than any line may be, across a piece.
  const std::string endless = (dir.path() / "endless.jsonl").string();
  const std::string cut = text.substr(0, text.rfind('\n', std::size_t{1} << 20) + 1) +
                          R"({"time_us":5,"event":"log","text":")" + std::string(200'000, 'a');
  std::ofstream(endless, std::ios::binary) << cut;
  EXPECT_EQ(ReadRecording(endless).error, ParseRecording(cut, endless).error);
  EXPECT_NE(ReadRecording(endless).error.find("a line longer than 65536 bytes"), std::string::npos);
}

TEST(ReadRecording, FilesThatAreNoRecordingAreRefusedWithoutWaiting) {
  testing::TempDir dir;
  const std::string huge = (dir.path() / "huge.jsonl").string();
  {
    std::ofstream out(huge, std::ios::binary);
    out << kHeader << '\n';
  }
  // Sparse: the size alone refuses it, nothing is read.
  testing::MakeSparseFile(huge, kMaxRecordingBytes + 1);
  EXPECT_EQ(ReadRecording(huge).error,
            huge + ": larger than 512 MiB, no recording of this tool is");

  const std::string folder = dir.path().string();
  EXPECT_EQ(ReadRecording(folder).error, folder + ": not a regular file");
  const std::string missing = (dir.path() / "missing.jsonl").string();
  EXPECT_EQ(ReadRecording(missing).error.rfind(missing + ": ", 0), 0u);
#ifndef _WIN32
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadRecording(fifo).error, fifo + ": not a regular file");
#endif
}

}  // namespace
}  // namespace tzv
