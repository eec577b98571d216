// The replay device on its own: it answers as recorded, in turn, and stops
// with a line naming what was expected and what came when the tool departs.
#include "sim/replay_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "protocol/byte_text.h"
#include "protocol/update_protocol.h"

namespace tzv {
namespace {

// Shared by the event lines Event() builds and by the calls made on the replay, so both mean one
// device. Several expected messages below spell the same path out, and they must change with it.
const std::string kPath = "/dev/hidraw7";

std::string Header() {
  return R"({"format":"tzv-recording","version":1})"
         "\n";
}

// The body is the inside of a JSON object without its braces. A body that ends in a hex value must
// bring its own closing quote, and the newline added here keeps one event to a line.
std::string Event(std::int64_t micros, const std::string& body) {
  return R"({"time_us":)" + std::to_string(micros) + R"(,"path":")" + kPath + "\"," + body + "}\n";
}

// Recordings built here hold hex without separators ("003100"), while departure messages print the
// spaced form ("00 31 00"), so the spaces are removed.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text = SpacedHex(bytes);
  std::erase(text, ' ');
  return text;
}

// A full-length report that is zero except for its code. For CmdStart the expected messages show
// it as 00 31 00, so the code is the second byte.
std::vector<std::uint8_t> Command(std::uint8_t code) {
  std::vector<std::uint8_t> report(kOutReportSize, 0);
  report[kCodeOffset] = code;
  return report;
}

std::string Device() {
  return Event(
      0, R"("event":"device","vendor":"8865","product":"8856","version":"0200","serial":"A7")");
}

// A function that returns a value cannot use ASSERT, so a parse error is recorded as a failure and
// an empty Recording is returned instead of reading an empty optional.
Recording Parse(const std::string& text) {
  RecordingRead read = ParseRecording(text, "r.jsonl");
  EXPECT_TRUE(read.recording) << read.error;
  return read.recording ? *read.recording : Recording{};
}

// The report always goes out at full size: fewer bytes are padded with zeros, and more than an
// OutReport holds would write past its end. A difference in length therefore has to come from the
// recording, not from what is sent.
WriteStatus Send(HidConnection& connection, const std::vector<std::uint8_t>& bytes) {
  OutReport report{};
  std::copy(bytes.begin(), bytes.end(), report.begin());
  return connection.Write(report, std::chrono::milliseconds(100));
}

// Blocks as the connection's Read does. The result has exactly the length that was delivered, so a
// 4-byte report is not equal to the same bytes padded out; any status other than Report gives an
// empty vector.
std::vector<std::uint8_t> Read(HidConnection& connection) {
  InReport buffer{};
  const ReadResult read = connection.Read(buffer);
  if (read.status != ReadStatus::Report) return {};
  return {buffer.begin(), buffer.begin() + read.bytes};
}

// Noise, an odd report ID and odd lengths come back exactly as recorded,
// each after its command and not before.
TEST(ReplayDevice, AnswersEachCommandAsRecorded) {
  // Four bytes instead of kInReportSize, and 0x05 in front where the other reports have 0.
  const std::vector<std::uint8_t> odd = {0x05, ReplyVersion, 1, 2};
  std::vector<std::uint8_t> version(kInReportSize, 0);
  version[kCodeOffset] = ReplyVersion;
  std::vector<std::uint8_t> select(kInReportSize, 0);
  select[kCodeOffset] = ReplySelect;
  // One command is followed by two reports, and the last report stands behind a second command.
  // That layout lets the test tell "in turn" from "as soon as possible".
  ReplayDevice replay(Parse(Header() + Device() + Event(1, R"("event":"open")") +
                            Event(2, R"("event":"out","hex":")" + Hex(Command(CmdVersion)) + "\"") +
                            Event(3, R"("event":"in","hex":")" + Hex(odd) + "\"") +
                            Event(4, R"("event":"in","hex":")" + Hex(version) + "\"") +
                            Event(5, R"("event":"out","hex":")" + Hex(Command(CmdStart)) + "\"") +
                            Event(6, R"("event":"in","hex":")" + Hex(select) + "\"")),
                      "r.jsonl");
  const std::vector<HidDeviceInfo> listed = replay.Enumerate();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, kPath);
  EXPECT_EQ(listed[0].serialNumber, "A7");
  OpenResult opened = replay.Open(kPath);
  ASSERT_TRUE(opened.connection);
  EXPECT_EQ(Send(*opened.connection, Command(CmdVersion)), WriteStatus::Done);
  EXPECT_EQ(Read(*opened.connection), odd);
  EXPECT_EQ(Read(*opened.connection), version);
  // Nothing more until the next command: a read now waits, until interrupted.
  std::atomic<bool> read{false};
  // The read blocks until CmdStart is sent, so it needs its own thread while this one stays free
  // to send. The lambda refers to locals of the test, so it must be joined before they go.
  std::thread reader([&] {
    EXPECT_EQ(Read(*opened.connection), select);
    read = true;
  });
  // The flag is set only after Read returns, so a reply released too early would show within these
  // 50 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(read.load());
  EXPECT_EQ(Send(*opened.connection, Command(CmdStart)), WriteStatus::Done);
  reader.join();
  // Every recorded step has been used, and the recording holds no outcome that "success" could
  // contradict.
  EXPECT_EQ(replay.Departure(kPath, "success"), std::nullopt);
}

TEST(ReplayDevice, ADepartureSaysWhatWasExpectedAndWhatCame) {
  // Two reports of equal code and length that differ at byte 3 alone, 00 36 00 04 against 00 36 00
  // 05, so only the data comparison can tell them apart.
  std::vector<std::uint8_t> length = Command(CmdLength);
  length[3] = 0x04;
  std::vector<std::uint8_t> otherLength = length;
  otherLength[3] = 0x05;
  const std::vector<std::uint8_t> shortOut(kOutReportSize - 1, 0);
  struct Case {
    std::string recorded;  // the one report the recording expects
    std::vector<std::uint8_t> sent;
    // Searched for as a part of the departure, so one mismatch can take two rows: one for what was
    // expected, one for what came.
    std::string says;
  };
  const std::vector<Case> cases = {
      {
          Hex(Command(CmdStart)),
          Command(CmdVersion),
          "r.jsonl line 4: expected a report (CmdStart, 34 bytes: 00 31 00",
      },
      {Hex(Command(CmdStart)), Command(CmdVersion),
       "the tool sent another command (CmdVersion, 34 bytes: 00 30 00"},
      {Hex(length), otherLength,
       "the tool sent other data bytes, from byte 3 (CmdLength, 34 bytes: 00 36 00 05"},
      // A hand-edited recording whose report is one byte short.
      {Hex(std::vector<std::uint8_t>(kOutReportSize - 1, 0)),
       std::vector<std::uint8_t>(kOutReportSize, 0),
       "expected a report (command 0x00, 33 bytes: 00 00"},
      {Hex(std::vector<std::uint8_t>(kOutReportSize - 1, 0)),
       std::vector<std::uint8_t>(kOutReportSize, 0),
       "the tool sent another length (command 0x00, 34 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ReplayDevice replay(Parse(Header() + Device() + Event(1, R"("event":"open")") +
                              Event(2, R"("event":"out","hex":")" + c.recorded + "\"")),
                        "r.jsonl");
    OpenResult opened = replay.Open(kPath);
    ASSERT_TRUE(opened.connection);
    // The mismatch shows in the write itself, before any read.
    EXPECT_EQ(Send(*opened.connection, c.sent), WriteStatus::Failed);
    const std::optional<std::string> departure = replay.Departure(kPath, "write-failed");
    // Stops the test here when there is no departure, since the next line dereferences it.
    ASSERT_TRUE(departure);
    EXPECT_NE(departure->find(c.says), std::string::npos) << *departure;
    // With one device in the recording, the first departure of the whole replay is the one of this
    // path.
    EXPECT_EQ(replay.FirstDeparture(), departure);
    // The replay stopped there: whatever comes next fails too.
    EXPECT_EQ(Send(*opened.connection, c.sent), WriteStatus::Failed);
  }
}

TEST(ReplayDevice, ARunThatEndsEarlyOrOtherwiseDeparts) {
  // By line: header 1, device 2, open 3, report 4, outcome 5. The expected messages below count on
  // this.
  const std::string recording =
      Header() + Device() + Event(1, R"("event":"open")") +
      Event(2, R"("event":"out","hex":")" + Hex(Command(CmdVersion)) + "\"") +
      Event(3, R"("event":"outcome","status":"rejected","exit":1)");
  {
    // The recorded report never came.
    ReplayDevice replay(Parse(recording), "r.jsonl");
    OpenResult opened = replay.Open(kPath);
    EXPECT_EQ(replay.Departure(kPath, "rejected"),
              "r.jsonl line 4: expected a report (CmdVersion, 34 bytes: " +
                  SpacedHex(Command(CmdVersion)) + "), the run on /dev/hidraw7 ended before it");
  }
  {
    // Every report as recorded, but another end.
    ReplayDevice replay(Parse(recording), "r.jsonl");
    OpenResult opened = replay.Open(kPath);
    EXPECT_EQ(Send(*opened.connection, Command(CmdVersion)), WriteStatus::Done);
    EXPECT_EQ(replay.Departure(kPath, "rejected"), std::nullopt);
    EXPECT_EQ(replay.Departure(kPath, "success"),
              "r.jsonl line 5: the recorded run ended \"rejected\", the run on /dev/hidraw7 ended "
              "\"success\"");
    // More than the recording holds.
    EXPECT_EQ(Send(*opened.connection, Command(CmdStart)), WriteStatus::Failed);
    // "rejected" was accepted a moment ago; the extra write now makes it a departure. The message
    // gives no line number, as no recorded step stands against that report.
    EXPECT_NE(replay.Departure(kPath, "rejected")
                  ->find("r.jsonl: the recording of /dev/hidraw7 ended, "
                         "the tool sent a report (CmdStart"),
              std::string::npos);
  }
  {
    // A second open the recording does not have.
    ReplayDevice replay(Parse(recording), "r.jsonl");
    OpenResult first = replay.Open(kPath);
    OpenResult second = replay.Open(kPath);
    EXPECT_FALSE(second.connection);
    EXPECT_NE(replay.Departure(kPath, "rejected")->find("expected a report (CmdVersion"),
              std::string::npos);
  }
}

// After the last recorded step of a run cut short or interrupted, what the
// device would have done is unknown: a read that waits for it ends at once,
// and the departure names where the recording stops. A run recorded to its
// outcome keeps its silence.
TEST(ReplayDevice, WhereARecordingStopsAReadEndsAtOnce) {
  const std::string sent = Header() + Device() + Event(1, R"("event":"open")") +
                           Event(2, R"("event":"out","hex":")" + Hex(Command(CmdVersion)) + "\"");
  struct Case {
    std::string name;
    std::string recording;
    std::optional<std::string> departure;  // nothing: the read waits
  };
  const std::vector<Case> cases = {
      {"cut short", sent, "r.jsonl ends after line 4"},
      {"interrupted",
       sent + Event(3, R"("event":"outcome","status":"interrupted","exit":1)") +
           R"({"time_us":4,"event":"end","exit":1})" + "\n",
       "r.jsonl ends after line 5"},
      {"silent", sent + Event(3, R"("event":"outcome","status":"not-responding","exit":1)"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayDevice replay(Parse(c.recording), "r.jsonl");
    OpenResult opened = replay.Open(kPath);
    ASSERT_TRUE(opened.connection);
    ASSERT_EQ(Send(*opened.connection, Command(CmdVersion)), WriteStatus::Done);
    // A future can be waited on with a limit, which joining the thread cannot.
    std::promise<ReadStatus> read;
    std::future<ReadStatus> status = read.get_future();
    std::thread reader([&] {
      InReport buffer{};
      read.set_value(opened.connection->Read(buffer).status);
    });
    // A read that should end gets up to 10.1 s but is noticed as soon as it does; the silent case
    // uses its full 100 ms, because there the test is that nothing happens.
    const auto wait = c.departure ? std::chrono::seconds(10) : std::chrono::seconds(0);
    // Taken before Interrupt(), after which the future becomes ready in every case.
    const bool ended =
        status.wait_for(wait + std::chrono::milliseconds(100)) == std::future_status::ready;
    opened.connection->Interrupt();  // a read still waiting ends here
    // Joined before the assertion below, which may leave the test: destroying a thread that is
    // still joinable ends the process.
    reader.join();
    if (c.departure) {
      ASSERT_TRUE(ended) << "the read waits for what the recording does not hold";
      EXPECT_EQ(status.get(), ReadStatus::Lost);
    } else {
      EXPECT_FALSE(ended);
    }
    EXPECT_EQ(replay.FirstDeparture(), c.departure);
    EXPECT_EQ(replay.Departure(kPath, "not-responding"), c.departure);
  }
}

TEST(ReplayDevice, RemovalsFailedOpensAndWritesAsRecorded) {
  // Collects the event types under a lock, since the monitor may call back on another thread than
  // the test's.
  class Notices {
   public:
    void Add(const DeviceNotice& notice) {
      std::lock_guard lock(mutex_);
      notices_.push_back(notice.eventType);
      changed_.notify_all();
    }
    // Returns at once if the count is already reached, so a notice that came before the wait is
    // not missed; false after 10 s.
    bool WaitFor(std::size_t count) {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return notices_.size() >= count; });
    }
    std::vector<std::uint32_t> Seen() {
      std::lock_guard lock(mutex_);
      return notices_;
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint32_t> notices_;
  } notices;
  // By line: failed open 3, open 4, report 5, its timeout 6, report 7, removal 8, lost read 9,
  // arrival 10, open 11.
  ReplayDevice replay(
      Parse(
          Header() + Device() +
          Event(
              1,
              R"("event":"open-failed","error":"the device is in use by another program","busy":true)") +
          Event(2, R"("event":"open")") +
          Event(3, R"("event":"out","hex":")" + Hex(Command(CmdVersion)) + "\"") +
          Event(4, R"("event":"write-timeout")") +
          Event(5, R"("event":"out","hex":")" + Hex(Command(CmdStart)) + "\"") +
          Event(6, R"("event":"removed")") + Event(6, R"("event":"read-lost")") +
          Event(9, R"("event":"arrived")") + Event(10, R"("event":"open")")),
      "r.jsonl");
  // Started before the first open so that the removal cannot go by unseen. The callback keeps a
  // reference to notices, which is declared earlier and so outlives the monitor.
  const auto monitor =
      replay.StartMonitor([&notices](DeviceNotice notice) { notices.Add(notice); });
  // Uses up the recorded failure, so the same call made again below meets the recorded open.
  const OpenResult busy = replay.Open(kPath);
  EXPECT_FALSE(busy.connection);
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.error, "the device is in use by another program");
  OpenResult opened = replay.Open(kPath);
  ASSERT_TRUE(opened.connection);
  // The timeout recorded behind this report decides the result, and the replay goes on: the next
  // command is still accepted.
  EXPECT_EQ(Send(*opened.connection, Command(CmdVersion)), WriteStatus::TimedOut);
  EXPECT_EQ(Send(*opened.connection, Command(CmdStart)), WriteStatus::Done);
  // Gone, and back: the old connection stays dead, a new open works.
  ASSERT_TRUE(notices.WaitFor(2));
  // Exactly two notices, in order: the lost read between them gives none.
  EXPECT_EQ(notices.Seen(), (std::vector<std::uint32_t>{kDeviceRemoveComplete, kDeviceArrival}));
  InReport buffer{};
  EXPECT_EQ(opened.connection->Read(buffer).status, ReadStatus::Lost);
  EXPECT_EQ(replay.Enumerate().size(), 1u);
  // This is the last recorded step; without it the departure check below would find an open
  // outstanding.
  EXPECT_TRUE(replay.Open(kPath).connection);
  EXPECT_EQ(replay.Departure(kPath, "removed"), std::nullopt);
}

TEST(ReplayDevice, RecordedDelaysAtTheGivenSpeed) {
  std::vector<std::uint8_t> version(kInReportSize, 0);
  version[kCodeOffset] = ReplyVersion;
  // The report is stamped 400'002 against 2 for the command, a gap of exactly 400'000
  // microseconds.
  const std::string text = Header() + Device() + Event(1, R"("event":"open")") +
                           Event(2, R"("event":"out","hex":")" + Hex(Command(CmdVersion)) + "\"") +
                           Event(400'002, R"("event":"in","hex":")" + Hex(version) + "\"");
  // 0.4 s recorded, at twice the speed: not before 0.2 s.
  ReplayDevice replay(Parse(text), "r.jsonl", 2);
  OpenResult opened = replay.Open(kPath);
  // Taken before the write, so the measured time can only exceed the delay. Only a lower bound is
  // checked, and a slow machine cannot fail it.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(Send(*opened.connection, Command(CmdVersion)), WriteStatus::Done);
  EXPECT_EQ(Read(*opened.connection), version);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace tzv

namespace tzv {
namespace {

// A device first seen arriving (a --wait run) is absent until its recorded
// arrival, and then there.
TEST(ReplayDevice, ADeviceThatArrivesLater) {
  // Puts the arrival before the device's description, 1 microsecond apart, where the other
  // recordings here begin with the description at time 0.
  const auto recording = [](std::int64_t arrival) {
    return R"({"format":"tzv-recording","version":1})"
           "\n"
           R"({"time_us":)" +
           std::to_string(arrival) + R"(,"event":"arrived","path":"/dev/hidraw7"})" + "\n" +
           R"({"time_us":)" + std::to_string(arrival + 1) +
           R"(,"event":"device","path":"/dev/hidraw7","vendor":"8865","product":"8856","version":"0200"})" +
           "\n";
  };
  // 60'000'000 microseconds is a minute at speed 1, so the two checks below run long before the
  // arrival.
  RecordingRead late = ParseRecording(recording(60'000'000), "r.jsonl");
  ASSERT_TRUE(late.recording) << late.error;
  ReplayDevice atRecordedPace(*late.recording, "r.jsonl", 1);
  EXPECT_TRUE(atRecordedPace.Enumerate().empty());
  EXPECT_FALSE(atRecordedPace.Open("/dev/hidraw7").connection);

  RecordingRead soon = ParseRecording(recording(5), "r.jsonl");
  ASSERT_TRUE(soon.recording) << soon.error;
  ReplayDevice fastest(*soon.recording, "r.jsonl");
  // Polls for up to 500 times 10 ms, about 5 s, since the arrival need not have happened when the
  // constructor returns. If it never comes, the size check after the loop fails.
  for (int i = 0; i < 500 && fastest.Enumerate().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fastest.Enumerate().size(), 1u);
}

}  // namespace
}  // namespace tzv
