// The lines a recording is written in: the same bytes for the same event in
// every version (scripts and the committed recordings compare them), and
// each read back as the event it was made from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/update_protocol.h"
#include "recording/json_text.h"
#include "recording/recording_reader.h"
#include "recording/recording_writer.h"

namespace tzv {
namespace {

using namespace std::chrono_literals;

LinkEvent Event(EventKind kind, std::string path = "/dev/hidraw3") {
  LinkEvent event;
  event.kind = kind;
  event.sinceStart = 1234567us;
  event.path = std::move(path);
  return event;
}

TEST(RecordingLines, EachEventAsItsLine) {
  const RecordingLines lines;
  LinkEvent device = Event(EventKind::Device);
  device.identity = {"/dev/hidraw3", kVendorId, kProductId, 0x0200, "S1", {}};
  LinkEvent out = Event(EventKind::Out);
  out.bytes = {0x00, 0x31, 0xff};
  LinkEvent failed = Event(EventKind::OpenFailed);
  failed.error = "Device or resource busy";
  failed.busy = true;
  LinkEvent refused = failed;
  refused.busy = false;

  struct Case {
    std::optional<std::string> line;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {lines.Header("tzv-flash 2.0.1.1", "app"),
       R"({"format":"tzv-recording","version":1,"tool":"tzv-flash 2.0.1.1","mode":"app"})"},
      {lines.Event(device),
       R"({"time_us":1234567,"event":"device","path":"/dev/hidraw3","vendor":"8865",)"
       R"("product":"8856","version":"0200","serial":"S1"})"},
      {lines.Event(out),
       R"({"time_us":1234567,"event":"out","path":"/dev/hidraw3","hex":"0031ff"})"},
      {lines.Event(failed), R"({"time_us":1234567,"event":"open-failed","path":"/dev/hidraw3",)"
                            R"("error":"Device or resource busy","busy":true})"},
      {lines.Event(refused), R"({"time_us":1234567,"event":"open-failed","path":"/dev/hidraw3",)"
                             R"("error":"Device or resource busy"})"},
      {lines.Event(Event(EventKind::WriteTimedOut)),
       R"({"time_us":1234567,"event":"write-timeout","path":"/dev/hidraw3"})"},
      {lines.Event(Event(EventKind::Removed)),
       R"({"time_us":1234567,"event":"removed","path":"/dev/hidraw3"})"},
      {lines.Log(5, "", "Update Success."),
       R"({"time_us":5,"event":"log","text":"Update Success."})"},
      {lines.Log(5, "/dev/hidraw3", "a\tb\x7f"),
       R"({"time_us":5,"event":"log","path":"/dev/hidraw3","text":"a\tb\u007f"})"},
      {lines.Outcome(6, "/dev/hidraw3", "success", 0),
       R"({"time_us":6,"event":"outcome","path":"/dev/hidraw3","status":"success","exit":0})"},
      {lines.End(7, 4), R"({"time_us":7,"event":"end","exit":4})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.line) << c.expected;
    EXPECT_EQ(*c.line, c.expected + "\n");
  }

  // What else is plugged in stays private.
  LinkEvent keyboard = Event(EventKind::Device);
  keyboard.identity = {"/dev/hidraw0", 0x046d, 0xc31c, 0x0110, "", {}};
  EXPECT_FALSE(lines.Event(keyboard));
}

TEST(RecordingLines, ReadBackAsTheEventsTheyWereMadeFrom) {
  const RecordingLines lines;
  LinkEvent device = Event(EventKind::Device);
  device.identity = {"/dev/hidraw3", kVendorId, kProductId, 0x0200, "S\xc3\xa9", {}};
  LinkEvent in = Event(EventKind::In);
  in.bytes = {0x01, 0xab};
  LinkEvent failed = Event(EventKind::OpenFailed);
  failed.error = "busy \"now\"";
  failed.busy = true;
  const std::string text = lines.Header("t", "loader") + *lines.Event(device) + *lines.Event(in) +
                           *lines.Event(failed) + lines.Log(8, "", "caf\xc3\xa9 \\ \"q\"") +
                           lines.Outcome(9, "/dev/hidraw3", "failed", 1) + lines.End(10, 1);
  const RecordingRead read = ParseRecording(text, "rec");
  ASSERT_TRUE(read.recording) << read.error;
  const Recording& r = *read.recording;
  EXPECT_EQ(r.tool, "t");
  EXPECT_EQ(r.mode, "loader");
  ASSERT_EQ(r.events.size(), 6u);
  EXPECT_EQ(r.events[0].kind, EventKind::Device);
  EXPECT_EQ(r.events[0].micros, 1234567);
  EXPECT_EQ(r.events[0].identity.serialNumber, "S\xc3\xa9");
  EXPECT_EQ(r.events[0].identity.versionNumber, 0x0200);
  EXPECT_EQ(r.events[1].bytes, in.bytes);
  EXPECT_EQ(r.events[2].text, failed.error);
  EXPECT_TRUE(r.events[2].busy);
  EXPECT_EQ(r.events[3].text, "caf\xc3\xa9 \\ \"q\"");
  EXPECT_EQ(r.events[4].text, "failed");
  EXPECT_EQ(r.events[4].exitStatus, 1);
  EXPECT_EQ(r.events[5].kind, EventKind::End);
  for (const RecordedEvent& event : r.events) {
    EXPECT_EQ(RecordedEventKind(RecordedEventName(event.kind)), event.kind);
  }
}

// The library writes the text; the lines keep the spelling they always had.
TEST(JsonText, KeepsTheLinesSpelling) {
  struct Case {
    nlohmann::ordered_json value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"\b\f\x7f\x01", R"("\u0008\u000c\u007f\u0001")"},
      // Characters stay UTF-8, U+FFFD itself included, and the escapes of
      // what was no UTF-8 keep their form.
      {"\xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd",
       "\"\xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
      {"\xff x", R"("\ufffd x")"},
      {"a\\u00e9", R"("a\\u00e9")"},  // a backslash and letters, not an escape
      {nlohmann::ordered_json{{"seconds", 2.5}, {"whole", 3}, {"none", nullptr}},
       R"({"seconds":2.500,"whole":3,"none":null})"},
      {nlohmann::ordered_json{{"seconds", 0.0}}, R"({"seconds":0.000})"},
      {nlohmann::ordered_json{{"big", 18446744073709551615u}, {"low", -4}},
       R"({"big":18446744073709551615,"low":-4})"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonText(c.value), c.text) << c.text;
}

// A recording's strings are UTF-8, and a \u escape has its four digits.
TEST(ReadRecording, StringsAreUtf8AndEscapesWhole) {
  const std::string header = R"({"format":"tzv-recording","version":1})";
  struct Case {
    std::string line;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{\"time_us\":5,\"event\":\"log\",\"text\":\"a\xff\"}",
       "rec line 2: a byte that is not UTF-8 inside a string"},
      {R"({"time_us":5,"event":"log","text":"\u00g1"})",
       "rec line 2: a \\u escape without four hex digits"},
      {R"({"time_us":5,"event":"log","text":"x",})", "rec line 2: a name expected"},
      {R"({"time_us":5,"event" "log"})", "rec line 2: ':' expected after \"event\""},
      {R"({"time_us":5,"event":"log","text":)", "rec line 2: the line ends where a value belongs"},
      {R"([1,2])", "rec line 2: not a JSON object"},
      {R"({"time_us":1e3,"event":"end","exit":0})",
       "rec line 2: numbers in a recording are whole numbers"},
      {R"({"time_us":1000000000000000,"event":"end","exit":0})", "rec line 2: a number too large"},
  };
  for (const Case& c : cases) {
    const RecordingRead read = ParseRecording(header + "\n" + c.line + "\n", "rec");
    EXPECT_FALSE(read.recording);
    EXPECT_EQ(read.error, c.error) << c.line;
  }
}

}  // namespace
}  // namespace tzv
