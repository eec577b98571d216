// A whole update, with its threads, against a device that answers each report
// with whatever the input says: well-formed replies in any order, the right
// ones, malformed reports, failed writes, replies left over from before the
// update. The checks are those of update_run_checks.h. It runs the worker and
// the reader as they run in the programs, and so only some thousand inputs a
// minute; update_steps drives the same decisions at full speed.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "fuzz_input.h"
#include "update/update_session.h"
#include "update_run_checks.h"

namespace tzv::fuzz {
namespace {

const char* const kDevicePath = "fuzz:device";
// How long the device waits for the tool's next report before it leaves.
constexpr std::chrono::milliseconds kIdleLimit{10};

// The device's side: a script of answers, one group per report received.
class ScriptedDevice : public HidBackend {
 public:
  explicit ScriptedDevice(FuzzInput& script) : script_(script) {}

  std::vector<HidDeviceInfo> Enumerate() override {
    return {{kDevicePath, kVendorId, kProductId, kVersionNumber, "", {}}};
  }
  OpenResult Open(const std::string&) override { return {std::make_unique<Connection>(*this), {}}; }
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink) override { return nullptr; }

  // Replies left over from before the update, read before it starts.
  void QueueStale() {
    std::lock_guard lock(mutex_);
    const std::uint8_t count = script_.Byte() % 4;
    for (std::uint8_t i = 0; i < count; ++i) QueueOne(0);
  }

  std::vector<OutReport> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  class Connection : public HidConnection {
   public:
    explicit Connection(ScriptedDevice& device) : device_(device) {}
    ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer) override {
      return device_.Read(buffer, interrupted_);
    }
    WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report,
                      std::chrono::milliseconds) override {
      return device_.Write(report, interrupted_);
    }
    void Interrupt() override {
      std::lock_guard lock(device_.mutex_);
      interrupted_ = true;
      device_.changed_.notify_all();
    }

   private:
    ScriptedDevice& device_;
    bool interrupted_ = false;  // under the device's mutex
  };

  ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer, const bool& interrupted) {
    std::unique_lock lock(mutex_);
    // With the script spent and every reply read, the device has nothing
    // more to say; otherwise it gives the tool a moment for its next report.
    const bool spent = script_.empty() && replies_.empty();
    const bool ready = !spent && changed_.wait_for(lock, kIdleLimit, [&] {
      return interrupted || gone_ || !replies_.empty();
    });
    if (interrupted) return {ReadStatus::Interrupted, 0};
    if (gone_ || !ready) {
      // Nothing more to say: the device leaves, so that no run waits for the
      // reply timeout.
      gone_ = true;
      changed_.notify_all();
      return {ReadStatus::Lost, 0};
    }
    const std::vector<std::uint8_t> reply = std::move(replies_.front());
    replies_.pop_front();
    const std::size_t n = std::min(reply.size(), buffer.size());
    std::copy_n(reply.begin(), n, buffer.begin());
    return {ReadStatus::Report, n};
  }

  WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report, const bool& interrupted) {
    std::lock_guard lock(mutex_);
    if (interrupted || gone_) return WriteStatus::Failed;
    const std::uint8_t plan = script_.Byte();
    if (plan == 0xFF) return WriteStatus::Failed;
    OutReport copy;
    std::copy(report.begin(), report.end(), copy.begin());
    received_.push_back(copy);
    for (std::uint8_t i = 0; i < plan % 4; ++i) QueueOne(copy[kCodeOffset]);
    changed_.notify_all();
    return WriteStatus::Done;
  }

  // One report, chosen by the script: the right answer to `command`, a
  // well-formed reply of any code, or raw bytes of any length.
  void QueueOne(std::uint8_t command) {
    static constexpr std::uint8_t kCodes[] = {ReplyVersion, ReplySelect, ReplyData, ReplyLength,
                                              ReplyReject};
    const std::uint8_t kind = script_.Byte();
    std::vector<std::uint8_t> report(kInReportSize, 0);
    if (kind < 0x80) {
      report[kCodeOffset] = RightAnswer(command);
    } else if (kind < 0xE0) {
      report[kCodeOffset] = kCodes[kind % 5];
    } else {
      report = script_.Sized(40);
    }
    if (report.size() > kVersionLengthOffset && report[kCodeOffset] == ReplyVersion &&
        kind < 0xE0) {
      const std::vector<std::uint8_t> text = script_.Sized(kMaxVersionLength);
      report[kVersionLengthOffset] = script_.Byte();
      std::copy(text.begin(), text.end(), report.begin() + kVersionBytesOffset);
    }
    replies_.push_back(std::move(report));
  }

  FuzzInput& script_;  // under mutex_
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> replies_;
  std::vector<OutReport> received_;
  bool gone_ = false;
};

// The images of this process, removed when it ends.
struct ImageFolder {
  ImageFolder()
      : path(std::filesystem::temp_directory_path() / ("tzv-fuzz-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~ImageFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

std::string ImageOfLength(std::size_t length) {
  static const ImageFolder folder;
  const std::filesystem::path file = folder.path / (std::to_string(length) + ".bin");
  if (!std::filesystem::exists(file)) {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < length; ++i) out.put(static_cast<char>(ImageByte(i)));
  }
  return file.string();
}

}  // namespace
}  // namespace tzv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tzv;
  fuzz::FuzzInput script(data, size);
  const UpdateTarget target = script.Byte() % 2 ? TargetLoader : TargetApp;
  const std::size_t length = script.Byte() * 3u;  // up to three blocks
  const std::string image = fuzz::ImageOfLength(length);

  fuzz::ScriptedDevice device(script);
  fuzz::CheckingOwner owner(image);
  {
    UpdateSession session(device, owner);
    session.SetReplyTimeout(std::chrono::seconds(30));
    session.Start([](DeviceNotice) {});
    device.QueueStale();
    if (session.engine.StartUpdate(target) != UpdateEngine::StartResult::Started) return 0;
    const UpdateOutcome outcome = owner.WaitForEnd();

    fuzz::CheckUpdateRun(owner, outcome, device.Received(), length);
    TZV_FUZZ_CHECK(session.engine.activeUpdate() == TargetNone);
  }
  return 0;
}
