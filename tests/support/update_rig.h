// A whole update session on the virtual device, with an owner that records
// everything the operator would see.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/virtual_device.h"
#include "update/update_owner.h"
#include "update/update_session.h"

namespace tzv::testing {

struct ProgressEvent {
  enum Kind { Range, Pos } kind;
  std::uint32_t value;  // the high limit of a range, or the position
  bool operator==(const ProgressEvent&) const = default;
};

class RecordingOwner : public UpdateOwner {
 public:
  void AppendLog(std::string text) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(text));
  }
  std::string ImagePath() override {
    if (onImagePath) onImagePath();
    std::lock_guard lock(mutex_);
    return imagePath_;
  }
  void SetProgressRange(std::uint32_t, std::uint32_t high) override {
    Progress({ProgressEvent::Range, high});
  }
  void SetProgressPos(std::uint32_t position) override { Progress({ProgressEvent::Pos, position}); }

  // Run on the worker's thread as it asks for the image path, and for each
  // progress event once recorded; set before the update starts.
  std::function<void()> onImagePath;
  std::function<void(const ProgressEvent&)> onProgress;
  void SetImageDigest(const ImageDigest& digest) override {
    std::lock_guard lock(mutex_);
    digest_ = digest;
  }
  void VersionAnswered(std::string text) override {
    std::lock_guard lock(mutex_);
    versions_.push_back(std::move(text));
  }
  void UpdateEnded(UpdateTarget, UpdateOutcome outcome) override {
    {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(outcome);
    }
    ended_.notify_all();
  }

  void SetImagePath(std::string path) {
    std::lock_guard lock(mutex_);
    imagePath_ = std::move(path);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<ProgressEvent> Progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  // The answers to version questions, in order.
  std::vector<std::string> Versions() const {
    std::lock_guard lock(mutex_);
    return versions_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    progress_.clear();
  }
  // Waits until `count` updates have ended; the outcome of the last one.
  std::optional<bool> WaitForEnd(std::size_t count = 1,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, limit, [&] { return outcomes_.size() >= count; })) {
      return std::nullopt;
    }
    return outcomes_[count - 1] == UpdateOutcome::Success;
  }
  // The bytes the last update read and wrote, as the engine told them.
  std::optional<ImageDigest> Digest() const {
    std::lock_guard lock(mutex_);
    return digest_;
  }
  // How the last update ended, once one has.
  std::optional<UpdateOutcome> LastOutcome() const {
    std::lock_guard lock(mutex_);
    if (outcomes_.empty()) return std::nullopt;
    return outcomes_.back();
  }

 private:
  void Progress(const ProgressEvent& event) {
    {
      std::lock_guard lock(mutex_);
      progress_.push_back(event);
    }
    if (onProgress) onProgress(event);
  }

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::string> lines_;
  std::vector<ProgressEvent> progress_;
  std::vector<UpdateOutcome> outcomes_;
  std::vector<std::string> versions_;
  std::optional<ImageDigest> digest_;
  std::string imagePath_;
};

// A folder of its own for each test's images.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // Writes an image of `length` bytes with a recognisable pattern.
  std::string WriteImage(const std::string& name, std::size_t length) const;

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadFile(const std::string& path);

// What the device holds after an update of `bytes`: the image padded with
// erased flash (0xFF) to whole blocks of 256.
inline std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> bytes) {
  bytes.resize((bytes.size() + 255) / 256 * 256, 0xFF);
  return bytes;
}

struct UpdateRig {
  explicit UpdateRig(VirtualDeviceOptions options = {})
      : device(std::move(options)), session(device, owner) {
    // Notices go straight to the link: it is safe from any thread.
    session.Start([this](DeviceNotice notice) {
      session.link.HandleDeviceChange(notice.eventType, &notice);
    });
  }

  // Runs one update to its end; the outcome, or nothing when it did not end.
  std::optional<bool> Run(UpdateTarget target, const std::string& image);

  // Starts an update that only a fault of the device or the session's end can
  // stop (the reply timeout is long), and waits until the device has received
  // `reports` reports.
  bool StartAndAwaitReports(UpdateTarget target, const std::string& image, std::size_t reports);

  VirtualDevice device;
  RecordingOwner owner;
  UpdateSession session;
  std::size_t updates = 0;
};

}  // namespace tzv::testing
