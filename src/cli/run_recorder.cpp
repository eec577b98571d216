#include "cli/run_recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/json_line.h"
#include "cli/run_report.h"
#include "protocol/update_protocol.h"
#include "sim/recording.h"

namespace tzv::cli {
namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

class PortableRecordFile : public RecordFile {
 public:
  explicit PortableRecordFile(std::FILE* file) : file_(file) {}
  ~PortableRecordFile() override { std::fclose(file_); }

  bool Write(std::string_view text) override {
    if (std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0)
      return true;
    error_ = std::strerror(errno);
    return false;
  }
  void GiveUp() override {}
  std::string error() const override { return error_; }

 private:
  std::FILE* file_;
  std::string error_;
};

}  // namespace

std::unique_ptr<RecordFile> OpenRecordFilePortable(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PortableRecordFile>(file);
}

RunRecorder::RunRecorder(std::unique_ptr<RecordFile> file, std::string tool, std::string mode)
    : file_(std::move(file)) {
  const auto start = std::chrono::steady_clock::now();
  sinceStart_ = [start] { return std::chrono::steady_clock::now() - start; };
  Queue(JsonLine()
            .Field("format", kRecordingFormatName)
            .Field("version", kRecordingFormatVersion)
            .Field("tool", tool)
            .Field("mode", mode)
            .Line());
  writer_ = std::thread([this] { WriteLoop(); });
}

RunRecorder::~RunRecorder() {
  Finish(std::chrono::milliseconds(0));
}

void RunRecorder::SetClock(std::function<std::chrono::steady_clock::duration()> sinceStart) {
  std::lock_guard lock(mutex_);
  sinceStart_ = std::move(sinceStart);
}

std::uint64_t RunRecorder::NowMicros() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(sinceStart_()).count());
}

LinkListener RunRecorder::Listener() {
  return [this](const LinkEvent& event) {
    using Kind = LinkEvent::Kind;
    // Only interfaces of the device's make: what else is plugged in stays private.
    if (event.kind == Kind::Listed &&
        (event.identity.vendorId != kVendorId || event.identity.productId != kProductId))
      return;
    const char* name = nullptr;
    switch (event.kind) {
      case Kind::Listed:
        name = "device";
        break;
      case Kind::Opened:
        name = "open";
        break;
      case Kind::OpenFailed:
        name = "open-failed";
        break;
      case Kind::Sent:
        name = "out";
        break;
      case Kind::WriteFailed:
        name = "write-failed";
        break;
      case Kind::WriteTimedOut:
        name = "write-timeout";
        break;
      case Kind::Received:
        name = "in";
        break;
      case Kind::ReadLost:
        name = "read-lost";
        break;
      case Kind::Removed:
        name = "removed";
        break;
      case Kind::Arrived:
        name = "arrived";
        break;
    }
    JsonLine line;
    line.Field("time_us",
               static_cast<std::uint64_t>(
                   std::chrono::duration_cast<std::chrono::microseconds>(event.sinceStart).count()))
        .Field("event", name)
        .Field("path", event.path);
    if (event.kind == Kind::Listed) {
      line.Field("vendor", Hex4(event.identity.vendorId))
          .Field("product", Hex4(event.identity.productId))
          .Field("version", Hex4(event.identity.versionNumber))
          .Field("serial", event.identity.serialNumber);
    }
    if (event.kind == Kind::Sent || event.kind == Kind::Received)
      line.Field("hex", Hex(event.bytes));
    if (event.kind == Kind::OpenFailed) {
      line.Field("error", event.error);
      if (event.busy) line.Raw("busy", "true");
    }
    Queue(line.Line());
  };
}

void RunRecorder::Log(const std::string& path, const std::string& text) {
  JsonLine line;
  line.Field("time_us", NowMicros()).Field("event", "log");
  if (!path.empty()) line.Field("path", path);
  Queue(line.Field("text", text).Line());
}

void RunRecorder::Outcome(const std::string& path, std::string_view status, int exitStatus) {
  Queue(JsonLine()
            .Field("time_us", NowMicros())
            .Field("event", "outcome")
            .Field("path", path)
            .Field("status", status)
            .Field("exit", exitStatus)
            .Line());
}

void RunRecorder::End(int exitStatus) {
  Queue(JsonLine()
            .Field("time_us", NowMicros())
            .Field("event", "end")
            .Field("exit", exitStatus)
            .Line());
}

void RunRecorder::Queue(std::string line) {
  std::lock_guard lock(mutex_);
  if (closing_ || overflowed_ || failed_) return;
  if (queuedBytes_ + line.size() > kMaxQueuedRecordingBytes) {
    // The update goes on; the recording stops here rather than take the memory.
    overflowed_ = true;
    return;
  }
  queuedBytes_ += line.size();
  lines_.push_back(std::move(line));
  changed_.notify_all();
}

void RunRecorder::WriteLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !lines_.empty() || closing_; });
    if (lines_.empty()) return;
    std::string batch;
    while (!lines_.empty() && batch.size() < 256 * 1024) {
      batch += lines_.front();
      lines_.pop_front();
    }
    writing_ = true;
    lock.unlock();
    const bool written = file_->Write(batch);
    lock.lock();
    writing_ = false;
    queuedBytes_ -= std::min(queuedBytes_, batch.size());
    if (!written && !failed_) {
      failed_ = true;
      failure_ = file_->error();
      lines_.clear();
      queuedBytes_ = 0;
    }
    changed_.notify_all();
  }
}

std::string RunRecorder::Finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!writer_.joinable()) return {};
  const bool drained =
      changed_.wait_for(lock, limit, [this] { return lines_.empty() && !writing_; });
  closing_ = true;
  changed_.notify_all();
  if (!drained) {
    lines_.clear();
    queuedBytes_ = 0;
  }
  lock.unlock();
  if (!drained) file_->GiveUp();
  writer_.join();
  file_.reset();
  if (failed_) return failure_.empty() ? "it could not be written" : failure_;
  if (!drained) return "it could not be written in time";
  if (overflowed_) return "the disk or pipe could not keep up";
  return {};
}

}  // namespace tzv::cli
