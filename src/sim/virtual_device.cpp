#include "sim/virtual_device.h"

#include <algorithm>
#include <utility>

#include "sim/device_responder.h"
#include "sim/in_process_transport.h"
#include "update/sha256.h"

namespace tzv {

// The device's state, behind the in-process transport's single port.
struct VirtualDevice::State final : InProcessDevice {
  State(VirtualDeviceOptions o, VirtualDevice::ReportListener l)
      : options(std::move(o)), listener(std::move(l)) {
    transport.AddPort(options.identity.path, true);
  }

  static constexpr std::size_t kPort = 0;
  const VirtualDeviceOptions options;
  InProcessTransport transport{*this};

  // Under transport.mutex:
  std::vector<OutReport> received;
  std::size_t reportCount = 0;
  std::vector<std::uint8_t> image;
  Sha256 imageHash;
  std::uint64_t imageBytes = 0;
  DeviceResponder responder{options};
  const VirtualDevice::ReportListener listener;

  // The device's side of one report.
  WriteAnswer Take(std::size_t, const OutReport& report) override {
    if (options.failWritesAfter && reportCount >= *options.failWritesAfter)
      return {WriteStatus::Failed};
    if (options.stallWritesAfter && reportCount >= *options.stallWritesAfter)
      return {WriteStatus::TimedOut, true};
    ++reportCount;
    if (options.keep == ReceivedKeeping::Everything) received.push_back(report);
    DeviceResponse response = responder.Answer(report);
    if (response.imageRestarted) {
      image.clear();
      imageHash = Sha256();
      imageBytes = 0;
    }
    if (response.chunkTaken) {
      const std::span<const std::uint8_t> payload(report.begin() + kPayloadOffset, report.end());
      if (options.keep != ReceivedKeeping::Digest) {
        image.insert(image.end(), payload.begin(), payload.end());
      }
      imageHash.Update(payload);
      imageBytes += payload.size();
    }
    const auto due = InProcessTransport::Clock::now() + options.replyDelay;
    for (std::vector<std::uint8_t>& bytes : response.replies)
      transport.Queue(kPort, std::move(bytes), due);
    if (listener) listener(response);
    return {WriteStatus::Done, false, response.leave};
  }
};

namespace {

// The transport, keeping the whole device state alive with it.
std::shared_ptr<InProcessTransport> TransportOf(
    const std::shared_ptr<VirtualDevice::State>& state) {
  return {state, &state->transport};
}

}  // namespace

VirtualDevice::VirtualDevice(VirtualDeviceOptions options, ReportListener listener)
    : state_(std::make_shared<State>(std::move(options), std::move(listener))) {}

VirtualDevice::~VirtualDevice() = default;

std::vector<HidDeviceInfo> VirtualDevice::Enumerate() {
  std::lock_guard lock(state_->transport.mutex);
  std::vector<HidDeviceInfo> devices = state_->options.otherInterfaces;
  if (state_->transport.Present(State::kPort)) devices.push_back(state_->options.identity);
  return devices;
}

OpenResult VirtualDevice::Open(const std::string& path) {
  std::lock_guard lock(state_->transport.mutex);
  if (!state_->transport.Present(State::kPort) || path != state_->options.identity.path)
    return {nullptr, "No such device"};
  if (!state_->options.openError.empty()) return {nullptr, state_->options.openError};
  if (state_->options.heldElsewhere) return {nullptr, kDeviceBusyReason, true};
  return {InProcessTransport::Connect(TransportOf(state_), State::kPort), {}};
}

std::unique_ptr<DeviceMonitor> VirtualDevice::StartMonitor(NoticeSink sink) {
  return InProcessTransport::StartMonitor(TransportOf(state_), std::move(sink));
}

std::optional<bool> VirtualDevice::HasPort(const std::string& port) const {
  if (port.empty()) return false;
  if (state_->options.identity.port == port) return true;
  return std::any_of(state_->options.otherInterfaces.begin(), state_->options.otherInterfaces.end(),
                     [&](const HidDeviceInfo& other) { return other.port == port; });
}

void VirtualDevice::Unplug() {
  std::unique_lock lock(state_->transport.mutex);
  const bool left = state_->transport.Leave(State::kPort);
  lock.unlock();
  if (left) state_->transport.Notify(kDeviceRemoveComplete, State::kPort);
}

void VirtualDevice::Plug() {
  std::unique_lock lock(state_->transport.mutex);
  if (!state_->transport.Arrive(State::kPort)) return;
  state_->responder.Restart();
  lock.unlock();
  state_->transport.Notify(kDeviceArrival, State::kPort);
}

bool VirtualDevice::plugged() const {
  std::lock_guard lock(state_->transport.mutex);
  return state_->transport.Present(State::kPort);
}

void VirtualDevice::Inject(std::vector<std::uint8_t> report) {
  std::lock_guard lock(state_->transport.mutex);
  state_->transport.Queue(State::kPort, std::move(report), InProcessTransport::Clock::now());
}

std::vector<OutReport> VirtualDevice::Received() const {
  std::lock_guard lock(state_->transport.mutex);
  return state_->received;
}

std::vector<std::uint8_t> VirtualDevice::ReceivedImage() const {
  std::lock_guard lock(state_->transport.mutex);
  return state_->image;
}

std::uint64_t VirtualDevice::RepliesQueued() const {
  return state_->transport.queued();
}

std::uint64_t VirtualDevice::RepliesConsumed() const {
  return state_->transport.consumed();
}

ImageDigest VirtualDevice::ReceivedImageDigest() const {
  std::lock_guard lock(state_->transport.mutex);
  Sha256 hash = state_->imageHash;
  return {state_->imageBytes, hash.HexDigest()};
}

std::uint32_t VirtualDevice::dataChunks() const {
  std::lock_guard lock(state_->transport.mutex);
  return state_->responder.dataChunks();
}

bool VirtualDevice::WaitForRepliesRead(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->transport.mutex);
  return state_->transport.changed.wait_for(
      lock, timeout, [this] { return state_->transport.RepliesRead(State::kPort); });
}

bool VirtualDevice::WaitForReports(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->transport.mutex);
  return state_->transport.changed.wait_for(lock, timeout,
                                            [this, count] { return state_->reportCount >= count; });
}

}  // namespace tzv
