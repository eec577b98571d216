#include "cli/run_recorder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "cli/replaced_file.h"
#include "cli/system_text.h"

namespace tzv::cli {
namespace {

// How long Finish waits for a writer that was told to give up; one still in
// its write after that is let go.
constexpr auto kWriterGrace = std::chrono::milliseconds(500);

class PortableRecordFile : public RecordFile {
 public:
  PortableRecordFile(std::FILE* file, Replacement place) : file_(file), place_(std::move(place)) {}
  ~PortableRecordFile() override {
    Close();
    if (!kept_) place_.Discard();
  }

  bool Write(std::string_view text) override {
    if (std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0)
      return true;
    error_ = std::strerror(errno);
    return false;
  }
  void GiveUp() override {}
  std::string error() const override { return error_; }
  bool Keep() override {
    Close();
    kept_ = place_.PutInPlace(error_);
    return kept_;
  }

 private:
  void Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  std::FILE* file_;
  const Replacement place_;
  bool kept_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<RecordFile> OpenRecordFilePortable(const std::string& path, std::string& error) {
  const Replacement place = PlanReplacement(path);
  std::FILE* file = std::fopen(place.writeTo.c_str(), "wb");
  if (!file) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PortableRecordFile>(file, place);
}

struct RunRecorder::Shared {
  explicit Shared(std::unique_ptr<RecordFile> f) : file(std::move(f)) {}

  std::unique_ptr<RecordFile> file;  // written by the writer alone

  std::mutex mutex;  // everything below
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::size_t queuedBytes = 0;
  bool writing = false;
  bool closing = false;
  bool writerEnded = false;
  std::uint64_t leftOut = 0;  // lines not queued: the file did not keep up
  bool failed = false;
  std::string failure;

  void WriteLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !lines.empty() || closing; });
      if (lines.empty()) break;
      std::string batch;
      while (!lines.empty() && batch.size() < 256 * 1024) {
        batch += lines.front();
        lines.pop_front();
      }
      writing = true;
      lock.unlock();
      const bool written = file->Write(batch);
      lock.lock();
      writing = false;
      queuedBytes -= std::min(queuedBytes, batch.size());
      if (!written && !failed) {
        failed = true;
        failure = file->error();
        lines.clear();
        queuedBytes = 0;
      }
      changed.notify_all();
    }
    writerEnded = true;
    changed.notify_all();
  }
};

RunRecorder::RunRecorder(std::unique_ptr<RecordFile> file, std::string tool, std::string mode)
    : lines_(SystemTextToUtf8), shared_(std::make_shared<Shared>(std::move(file))) {
  const auto start = std::chrono::steady_clock::now();
  sinceStart_ = [start] { return std::chrono::steady_clock::now() - start; };
  Queue(lines_.Header(tool, mode));
  writer_ = std::thread([shared = shared_] { shared->WriteLoop(); });
}

RunRecorder::~RunRecorder() {
  Finish(std::chrono::milliseconds(0), false);
}

void RunRecorder::SetClock(std::function<std::chrono::steady_clock::duration()> sinceStart) {
  std::lock_guard lock(shared_->mutex);
  sinceStart_ = std::move(sinceStart);
}

std::uint64_t RunRecorder::NowMicros() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(sinceStart_()).count());
}

LinkListener RunRecorder::Listener() {
  return [this](const LinkEvent& event) {
    if (std::optional<std::string> line = lines_.Event(event)) Queue(std::move(*line));
  };
}

void RunRecorder::Log(const std::string& path, const std::string& text) {
  Queue(lines_.Log(NowMicros(), path, text));
}

void RunRecorder::Outcome(const std::string& path, std::string_view status, int exitStatus) {
  Queue(lines_.Outcome(NowMicros(), path, status, exitStatus));
}

void RunRecorder::End(int exitStatus) {
  Queue(lines_.End(NowMicros(), exitStatus));
}

void RunRecorder::Queue(std::string line) {
  Shared& shared = *shared_;
  std::lock_guard lock(shared.mutex);
  if (shared.closing || shared.failed) return;
  if (shared.leftOut > 0 || shared.queuedBytes + line.size() > kMaxQueuedRecordingBytes) {
    // The update goes on; the recording ends here rather than take the
    // memory, or go on with a gap a replay would misread.
    ++shared.leftOut;
    return;
  }
  shared.queuedBytes += line.size();
  shared.lines.push_back(std::move(line));
  shared.changed.notify_all();
}

std::string RunRecorder::Finish(std::chrono::milliseconds limit, bool keep) {
  if (!writer_.joinable()) return {};
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  const bool drained =
      shared.changed.wait_for(lock, limit, [&] { return shared.lines.empty() && !shared.writing; });
  shared.closing = true;
  shared.changed.notify_all();
  if (!drained) {
    shared.lines.clear();
    shared.queuedBytes = 0;
    lock.unlock();
    shared.file->GiveUp();
    lock.lock();
  }
  // A file that heard GiveUp ends its write soon; one that cannot (the
  // standard library's, in a pipe nobody empties) keeps its thread, which is
  // let go rather than wait for ever, and its file, which is then not kept.
  const bool ended =
      drained || shared.changed.wait_for(lock, kWriterGrace, [&] { return shared.writerEnded; });
  const bool failed = shared.failed;
  const std::string failure = shared.failure;
  const std::uint64_t leftOut = shared.leftOut;
  lock.unlock();
  std::string notKept;
  if (ended) {
    writer_.join();
    // A write that failed may have cut a line: such a file never replaces
    // an earlier one.
    if (keep && !failed && !shared.file->Keep())
      notKept = "it could not be put in place: " + shared.file->error();
    // Closed now: a file written beside its target that was not kept goes.
    shared.file.reset();
  } else {
    writer_.detach();
  }
  if (failed) return failure.empty() ? "it could not be written" : failure;
  if (!drained) return "it could not be written in time";
  if (leftOut > 0) {
    return "the disk or pipe could not keep up; the last " + std::to_string(leftOut) +
           " lines were left out";
  }
  return notKept;
}

}  // namespace tzv::cli
