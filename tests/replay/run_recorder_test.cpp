// --record: the recording and the -v trace are one stream, recording
// changes nothing in the run, and a file that cannot keep up never holds the
// update back.
#include "cli/run_recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "cli/flash_command.h"
#include "recording/recording_reader.h"
#include "shipped_platform.h"
#include "update_rig.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "cli/posix.h"
#endif

namespace tzv::cli {
namespace {

using tzv::testing::TempDir;

struct FlashOutcome {
  int status;
  std::string out;
  std::string err;
};

// The shipped record file unless `opener` is given.
FlashOutcome Flash(const std::vector<std::string>& args, RecordFileOpener opener = nullptr) {
  std::ostringstream out;
  std::ostringstream err;
  PlatformHooks platform = tzv::testing::ShippedPlatform(out, err);
  if (opener) platform.openRecordFile = std::move(opener);
  const int status = RunCommandLine(args, platform, [] { return nullptr; });
  return {status, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Record, TheTraceAndTheRecordingAreOneStream) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  const std::string file = (dir.path() / "run.jsonl").string();
  const FlashOutcome recorded =
      Flash({"--simulate", "--sim-noise", "--app", image, "-v", "--record", file});
  ASSERT_EQ(recorded.status, 0) << recorded.err;

  RecordingRead read = ReadRecording(file);
  ASSERT_TRUE(read.recording) << read.error;
  std::vector<std::string> fromRecording;
  for (const RecordedEvent& event : read.recording->events) {
    if (event.kind != RecordedEvent::Kind::Out && event.kind != RecordedEvent::Kind::In) continue;
    fromRecording.push_back(TraceLine(std::chrono::microseconds(event.micros), event.path,
                                      event.kind == RecordedEvent::Kind::Out ? '>' : '<',
                                      event.bytes));
  }
  std::vector<std::string> fromTrace;
  for (const std::string& line : Lines(recorded.err)) {
    if (line.find(" virtual:tzv-0 ") != std::string::npos) fromTrace.push_back(line);
  }
  EXPECT_GT(fromTrace.size(), 24u * 2);
  EXPECT_EQ(fromTrace, fromRecording);
  EXPECT_EQ(read.recording->mode, "app");

  // Recording changes nothing the run does or says.
  const FlashOutcome plain = Flash({"--simulate", "--sim-noise", "--app", image, "-v"});
  EXPECT_EQ(plain.status, recorded.status);
  EXPECT_EQ(plain.out, recorded.out);
}

// A file whose every write waits until the recorder gives up on it: a pipe
// that nobody empties, a disk that has stopped.
class StuckFile : public RecordFile {
 public:
  bool Write(std::string_view) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return givenUp_; });
    return false;
  }
  void GiveUp() override {
    std::lock_guard lock(mutex_);
    givenUp_ = true;
    changed_.notify_all();
  }
  std::string error() const override { return "it could not be written in time"; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool givenUp_ = false;
};

TEST(Record, AFileThatCannotKeepUpNeverHoldsTheUpdateBack) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 3000);
  const FlashOutcome run =
      Flash({"--simulate", "--app", image, "--record", "stuck.jsonl"},
            [](const std::string&, std::string&) { return std::make_unique<StuckFile>(); });
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Update Success."), std::string::npos);
  EXPECT_NE(run.err.find("tzv-flash: the recording stuck.jsonl is incomplete: it could not be "
                         "written in time"),
            std::string::npos)
      << run.err;

  // The recorder alone: lines are taken while the file is stuck.
  RunRecorder recorder(std::make_unique<StuckFile>(), "t", "app");
  for (int i = 0; i < 10000; ++i) recorder.Log("p", "a line");
  EXPECT_EQ(recorder.Finish(std::chrono::milliseconds(10)), "it could not be written in time");
}

// A file that does not hear GiveUp, as the standard library's cannot: its
// write returns only when the test lets it. Tells when it was closed.
class DeafFile : public RecordFile {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool closed = false;
  };
  explicit DeafFile(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~DeafFile() override {
    std::lock_guard lock(gate_->mutex);
    gate_->closed = true;
    gate_->changed.notify_all();
  }
  bool Write(std::string_view) override {
    std::unique_lock lock(gate_->mutex);
    gate_->changed.wait(lock, [this] { return gate_->open; });
    return true;
  }
  void GiveUp() override {}
  std::string error() const override { return {}; }

 private:
  std::shared_ptr<Gate> gate_;
};

// A file slower than the run: what would wait beyond the bound is left out
// from there on (no gap a replay would misread), counted, and said.
TEST(Record, WhatWaitsForASlowFileIsBoundedByBytesAndCounted) {
  const auto gate = std::make_shared<DeafFile::Gate>();
  RunRecorder recorder(std::make_unique<DeafFile>(gate), "t", "app");
  const std::string text(1000, 'x');
  constexpr int kLines = 10000;  // about 10 MB, beyond what may wait
  for (int i = 0; i < kLines; ++i) recorder.Log("p", text);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  const std::string reason = recorder.Finish(std::chrono::seconds(30));
  const std::string prefix = "the disk or pipe could not keep up; the last ";
  ASSERT_EQ(reason.rfind(prefix, 0), 0u) << reason;
  const int leftOut = std::stoi(reason.substr(prefix.size()));
  EXPECT_GT(leftOut, kLines - static_cast<int>(kMaxQueuedRecordingBytes / text.size()) - 10);
  EXPECT_LT(leftOut, kLines);
  EXPECT_TRUE(reason.ends_with(" lines were left out")) << reason;
}

// A write that failed (a full disk) may have cut a line: that file never
// takes an earlier recording's place.
TEST(Record, AFileWhoseWriteFailedIsNotPutInPlace) {
  class FailingFile : public RecordFile {
   public:
    explicit FailingFile(bool& kept) : kept_(kept) {}
    bool Write(std::string_view) override { return false; }
    void GiveUp() override {}
    std::string error() const override { return "No space left on device"; }
    bool Keep() override { return kept_ = true; }

   private:
    bool& kept_;
  };
  bool kept = false;
  RunRecorder recorder(std::make_unique<FailingFile>(kept), "t", "app");
  recorder.Log("p", "a line");
  EXPECT_EQ(recorder.Finish(std::chrono::seconds(30)), "No space left on device");
  EXPECT_FALSE(kept);
}

TEST(Record, AWriterThatCannotGiveUpIsLetGoAndClosesItsFileWhenItReturns) {
  const auto gate = std::make_shared<DeafFile::Gate>();
  {
    RunRecorder recorder(std::make_unique<DeafFile>(gate), "t", "app");
    recorder.Log("p", "a line");
    EXPECT_EQ(recorder.Finish(std::chrono::milliseconds(10)), "it could not be written in time");
    std::lock_guard lock(gate->mutex);
    EXPECT_FALSE(gate->closed) << "the file was closed under a write still in progress";
  }
  // The recorder is gone; the writer it let go still owns the file.
  std::unique_lock lock(gate->mutex);
  gate->open = true;
  gate->changed.notify_all();
  EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->closed; }));
}

TEST(Record, AFileThatCannotBeOpenedIsRefusedBeforeTheDeviceSeesAnything) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  const std::string folder = dir.path().string();
  const FlashOutcome run = Flash({"--simulate", "--app", image, "--record", folder});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("tzv-flash: cannot record to " + folder + ": ", 0), 0u) << run.err;

  const std::string recording = (dir.path() / "r.jsonl").string();
  ASSERT_EQ(Flash({"--simulate", "--info", "--record", recording}).status, 0);
  const FlashOutcome same = Flash({"--simulate", "--replay", recording, "--info", "--record",
                                   (dir.path() / "." / "r.jsonl").string()});
  EXPECT_EQ(same.status, 2);
  EXPECT_EQ(same.err, "tzv-flash: --record and --replay name the same file\n");
  EXPECT_TRUE(ReadRecording(recording).recording) << "the recording is left as it was";
}

#ifndef _WIN32
TEST(Record, PosixFilesThatWouldWaitOrFail) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const FlashOutcome noReader =
      Flash({"--simulate", "--app", image, "--record", fifo}, OpenRecordFile);
  EXPECT_EQ(noReader.status, 2);
  EXPECT_EQ(noReader.err, "tzv-flash: cannot record to " + fifo + ": no program reads from it\n");

  const FlashOutcome full =
      Flash({"--simulate", "--app", image, "--record", "/dev/full"}, OpenRecordFile);
  EXPECT_EQ(full.status, 0);
  EXPECT_NE(
      full.err.find("tzv-flash: the recording /dev/full is incomplete: No space left on device"),
      std::string::npos)
      << full.err;
}
#endif

}  // namespace
}  // namespace tzv::cli
