#include "sim/virtual_device.h"

#include <algorithm>
#include <utility>

#include "update/sha256.h"

namespace tzv {

struct VirtualDevice::State {
  explicit State(VirtualDeviceOptions o) : options(std::move(o)) {}

  const VirtualDeviceOptions options;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool plugged = true;
  std::uint64_t plugGeneration = 0;  // connections opened before an unplug stay dead

  // Held while a notice is delivered, so that once the monitor is gone no
  // notice is in flight. Apart from `mutex`: the sink calls into the link.
  std::mutex sinkMutex;
  NoticeSink sink;  // under sinkMutex

  void Notify(std::uint32_t eventType) {
    std::lock_guard lock(sinkMutex);
    if (sink) sink(DeviceNotice{eventType, kDevTypeDeviceInterface, options.identity.path});
  }

  struct Pending {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point due;
  };
  std::deque<Pending> replies;
  std::vector<OutReport> received;
  std::size_t reportCount = 0;
  std::vector<std::uint8_t> image;
  Sha256 imageHash;
  std::uint64_t imageBytes = 0;
  std::uint32_t chunks = 0;
  bool versionAsked = false;  // a CmdVersion came since the last CmdStart
  bool silent = false;
  int idleReaders = 0;

  void Queue(std::vector<std::uint8_t> bytes) {
    replies.push_back({std::move(bytes), std::chrono::steady_clock::now() + options.replyDelay});
  }

  void Reply(std::uint8_t code) {
    if (options.noise) {
      std::vector<std::uint8_t> numbered(kInReportSize, 0);
      numbered[0] = 1;
      numbered[1] = code;
      Queue(numbered);
      std::vector<std::uint8_t> shortReport(kInReportSize - 1, 0);
      shortReport[1] = code;
      Queue(shortReport);
      std::vector<std::uint8_t> unknown(kInReportSize, 0);
      unknown[1] = '7';
      Queue(unknown);
    }
    std::vector<std::uint8_t> report(kInReportSize, 0);
    report[1] = code;
    if (code == ReplyVersion) {
      const std::string& text = options.versionText;
      const std::size_t n = std::min(text.size(), kMaxVersionLength);
      report[kVersionLengthOffset] =
          options.versionLengthByte.value_or(static_cast<std::uint8_t>(n));
      std::copy_n(text.begin(), n, report.begin() + kVersionBytesOffset);
    }
    Queue(std::move(report));
  }

  // The device's side of one report. Returns true when the device leaves.
  bool Answer(const OutReport& report) {
    ++reportCount;
    if (options.keep == ReceivedKeeping::Everything) received.push_back(report);
    if (silent) return false;
    const std::uint8_t command = report[kCodeOffset];
    switch (command) {
      case CmdVersion:
        versionAsked = true;
        Reply(ReplyVersion);
        break;
      case CmdStart:
        // The application conversation opens with CmdStart alone.
        if (!versionAsked) Reply(ReplyVersion);
        versionAsked = false;
        Reply(ReplySelect);
        break;
      case CmdSelectLoader:
      case CmdSelectApp:
        Reply(options.rejectAt == RejectPoint::Select
                  ? std::uint8_t{ReplyReject}
                  : options.selectorReply.value_or(std::uint8_t{ReplyLength}));
        break;
      case CmdLength: {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
          value |= std::uint32_t{report[kPayloadOffset + i]} << (8 * i);
        image.clear();
        imageHash = Sha256();
        imageBytes = 0;
        chunks = 0;
        const bool refuse = options.rejectAt == RejectPoint::Length || value > options.capacity;
        Reply(refuse ? ReplyReject : ReplyData);
        break;
      }
      case CmdData: {
        ++chunks;
        const std::span<const std::uint8_t> payload(report.begin() + kPayloadOffset, report.end());
        if (options.keep != ReceivedKeeping::Digest) {
          image.insert(image.end(), payload.begin(), payload.end());
        }
        imageHash.Update(payload);
        imageBytes += payload.size();
        if (options.unplugAfterChunk && chunks >= *options.unplugAfterChunk) return true;
        if (options.silentAfterChunk && chunks >= *options.silentAfterChunk) {
          silent = true;
          break;
        }
        const bool refuse =
            options.rejectAt == RejectPoint::Data && chunks == options.rejectDataChunk;
        Reply(refuse ? ReplyReject : ReplyData);
        break;
      }
      default:
        break;  // unknown commands go unanswered
    }
    return false;
  }

  // Called with the lock held; true when the device was plugged in, and the
  // removal notice is then due once the lock is released.
  bool Leave() {
    if (!plugged) return false;
    plugged = false;
    ++plugGeneration;
    replies.clear();
    changed.notify_all();
    return true;
  }
};

namespace {

class VirtualConnection : public HidConnection {
 public:
  VirtualConnection(std::shared_ptr<VirtualDevice::State> state, std::uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}

  ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer) override {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (interrupted_) return {ReadStatus::Interrupted, 0};
      if (Gone()) return {ReadStatus::Lost, 0};
      if (!state_->replies.empty()) {
        const auto due = state_->replies.front().due;
        if (due <= std::chrono::steady_clock::now()) break;
        // A reply held back by the simulated latency.
        state_->changed.wait_until(lock, due);
        continue;
      }
      // Waiting on an empty queue: every report read before was handled.
      ++state_->idleReaders;
      state_->changed.notify_all();
      state_->changed.wait(lock);
      --state_->idleReaders;
    }
    std::vector<std::uint8_t> report = std::move(state_->replies.front().bytes);
    state_->replies.pop_front();
    state_->changed.notify_all();
    const std::size_t n = std::min(report.size(), buffer.size());
    std::copy_n(report.begin(), n, buffer.begin());
    return {ReadStatus::Report, n};
  }

  WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report,
                    std::chrono::milliseconds timeout) override {
    std::unique_lock lock(state_->mutex);
    if (interrupted_ || Gone()) return WriteStatus::Failed;
    const VirtualDeviceOptions& options = state_->options;
    const std::size_t count = state_->reportCount;
    if (options.failWritesAfter && count >= *options.failWritesAfter) return WriteStatus::Failed;
    if (options.stallWritesAfter && count >= *options.stallWritesAfter) {
      const bool ended =
          state_->changed.wait_for(lock, timeout, [this] { return interrupted_ || Gone(); });
      return ended ? WriteStatus::Failed : WriteStatus::TimedOut;
    }
    OutReport copy;
    std::copy(report.begin(), report.end(), copy.begin());
    if (state_->Answer(copy)) {
      const bool left = state_->Leave();
      lock.unlock();
      if (left) state_->Notify(kDeviceRemoveComplete);
      return WriteStatus::Done;
    }
    state_->changed.notify_all();
    return WriteStatus::Done;
  }

  void Interrupt() override {
    std::lock_guard lock(state_->mutex);
    interrupted_ = true;
    state_->changed.notify_all();
  }

 private:
  bool Gone() const { return !state_->plugged || state_->plugGeneration != generation_; }

  std::shared_ptr<VirtualDevice::State> state_;
  const std::uint64_t generation_;
  bool interrupted_ = false;  // under state_->mutex
};

class VirtualMonitor : public DeviceMonitor {
 public:
  explicit VirtualMonitor(std::shared_ptr<VirtualDevice::State> state) : state_(std::move(state)) {}
  ~VirtualMonitor() override {
    std::lock_guard lock(state_->sinkMutex);
    state_->sink = nullptr;
  }

 private:
  std::shared_ptr<VirtualDevice::State> state_;
};

}  // namespace

VirtualDevice::VirtualDevice(VirtualDeviceOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

VirtualDevice::~VirtualDevice() = default;

std::vector<HidDeviceInfo> VirtualDevice::Enumerate() {
  std::lock_guard lock(state_->mutex);
  std::vector<HidDeviceInfo> devices = state_->options.otherInterfaces;
  if (state_->plugged) devices.push_back(state_->options.identity);
  return devices;
}

OpenResult VirtualDevice::Open(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  if (!state_->plugged || path != state_->options.identity.path) return {nullptr, "No such device"};
  if (!state_->options.openError.empty()) return {nullptr, state_->options.openError};
  if (state_->options.heldElsewhere) return {nullptr, kDeviceBusyReason, true};
  return {std::make_unique<VirtualConnection>(state_, state_->plugGeneration), {}};
}

std::unique_ptr<DeviceMonitor> VirtualDevice::StartMonitor(NoticeSink sink) {
  std::lock_guard lock(state_->sinkMutex);
  state_->sink = std::move(sink);
  return std::make_unique<VirtualMonitor>(state_);
}

void VirtualDevice::Unplug() {
  std::unique_lock lock(state_->mutex);
  const bool left = state_->Leave();
  lock.unlock();
  if (left) state_->Notify(kDeviceRemoveComplete);
}

void VirtualDevice::Plug() {
  std::unique_lock lock(state_->mutex);
  if (state_->plugged) return;
  state_->plugged = true;
  state_->silent = false;
  lock.unlock();
  state_->Notify(kDeviceArrival);
}

bool VirtualDevice::plugged() const {
  std::lock_guard lock(state_->mutex);
  return state_->plugged;
}

void VirtualDevice::Inject(std::vector<std::uint8_t> report) {
  std::lock_guard lock(state_->mutex);
  state_->replies.push_back({std::move(report), std::chrono::steady_clock::now()});
  state_->changed.notify_all();
}

std::vector<OutReport> VirtualDevice::Received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<std::uint8_t> VirtualDevice::ReceivedImage() const {
  std::lock_guard lock(state_->mutex);
  return state_->image;
}

ImageDigest VirtualDevice::ReceivedImageDigest() const {
  std::lock_guard lock(state_->mutex);
  Sha256 hash = state_->imageHash;
  return {state_->imageBytes, hash.HexDigest()};
}

std::uint32_t VirtualDevice::dataChunks() const {
  std::lock_guard lock(state_->mutex);
  return state_->chunks;
}

bool VirtualDevice::WaitForRepliesRead(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(
      lock, timeout, [this] { return state_->replies.empty() && state_->idleReaders > 0; });
}

bool VirtualDevice::WaitForReports(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [this, count] { return state_->reportCount >= count; });
}

}  // namespace tzv
