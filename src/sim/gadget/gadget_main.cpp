// tzv-gadget-device: the device's side of the update conversation on a real
// USB HID gadget, for tests and benchmarks of the whole kernel stack in a
// guest with dummy_hcd. The answers come from the DeviceResponder that the
// in-process virtual device uses; this program only carries them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/byte_text.h"
#include "sim/device_responder.h"
#include "sim/gadget/gadget_options.h"
#include "sim/gadget/usb_gadget.h"

namespace tzv::gadget {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class GadgetDevice {
 public:
  GadgetDevice(const GadgetOptions& options, int signals)
      : options_(options),
        signals_(signals),
        identity_(options.device.identity),
        gadget_(options.name, identity_),
        udc_(ResolveUdc(options.udc)),
        device_(options.device),
        responder_(device_),
        started_(Clock::now()) {
    if (!options.tracePath.empty()) trace_ = OpenOutput(options.tracePath);
    if (!options.savePath.empty()) save_.Reset(OpenOutput(options.savePath));
  }

  ~GadgetDevice() {
    if (trace_ >= 0) close(trace_);
  }

  // Until a signal, or until the device unplugs for good.
  void Run() {
    if (!Pause(options_.plugAfter)) return;
    Plug();
    std::array<std::uint8_t, 64> buffer{};
    for (;;) {
      if (device_.stallWritesAfter && received_ >= *device_.stallWritesAfter) {
        Stall();
        return;
      }
      pollfd fds[2] = {{node_.get(), POLLIN, 0}, {signals_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
      }
      if (fds[1].revents) return;
      const ssize_t n = read(node_.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        // The host side went away for a moment (a reset): wait a little.
        if (!Pause(std::chrono::milliseconds(10))) return;
        continue;
      }
      // The gadget reads the report without its ID; the device sees ID 0 first.
      ++received_;
      OutReport report{};
      const std::size_t size =
          std::min<std::size_t>(static_cast<std::size_t>(n), kOutReportSize - 1);
      std::memcpy(report.data() + 1, buffer.data(), size);
      Trace("in " + HexText(std::span(report.data(), kOutReportSize)));
      const DeviceResponse response = responder_.Answer(report);
      Save(response, report);
      if (response.leave) {
        if (!Leave()) return;
        continue;
      }
      for (const std::vector<std::uint8_t>& reply : response.replies) {
        if (!Pause(device_.replyDelay) || !Send(reply)) return;
      }
    }
  }

 private:
  static std::string ResolveUdc(const std::string& udc) {
    if (udc.find_first_not_of("0123456789") == std::string::npos)
      return FindUdc(static_cast<unsigned>(std::stoul(udc)));
    return udc;
  }

  static int OpenOutput(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    return fd;
  }

  static void WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(fd, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  void Trace(const std::string& event) {
    if (trace_ < 0) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.6f ", seconds);
    const std::string line = stamp + event + "\n";
    WriteAll(trace_, line.data(), line.size());
  }

  void Save(const DeviceResponse& response, const OutReport& report) {
    if (save_.get() < 0) return;
    if (response.imageRestarted) {
      if (ftruncate(save_.get(), 0) != 0 || lseek(save_.get(), 0, SEEK_SET) != 0)
        throw std::runtime_error(std::string("cannot restart the saved image: ") +
                                 std::strerror(errno));
    }
    if (response.chunkTaken) WriteAll(save_.get(), report.data() + kPayloadOffset, kChunkSize);
  }

  // Waits `time`; false when a signal came meanwhile.
  bool Pause(std::chrono::milliseconds time) {
    const Clock::time_point end = Clock::now() + time;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return true;
      pollfd fd{signals_, POLLIN, 0};
      const int ready = poll(&fd, 1, static_cast<int>(left));
      if (ready > 0) return false;
    }
  }

  void Plug() {
    gadget_.Bind(udc_);
    // The function's node comes with the bind; give devtmpfs a moment.
    for (int attempt = 0;; ++attempt) {
      try {
        const std::string path = gadget_.NodePath();
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        node_.Reset(fd);
        break;
      } catch (const std::runtime_error&) {
        if (attempt >= 200) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    char ids[64];
    std::snprintf(ids, sizeof ids, "plug %04x:%04x %04x on %s", identity_.vendorId,
                  identity_.productId, identity_.versionNumber, udc_.c_str());
    Trace(ids);
  }

  // A device that takes no more reports: once the few the gadget function
  // buffers are full, the host's writes wait in the kernel. The conversation
  // goes one report at a time, so the device keeps sending ReplyData, as if
  // each report had been taken, to bring the host's next writes; until a
  // signal.
  void Stall() {
    Trace("stall");
    std::vector<std::uint8_t> reply(kInReportSize, 0);
    reply[kCodeOffset] = ReplyData;
    while (Send(reply, false)) {
    }
  }

  // Unplugs; plugs in again when asked to. False when the program ends.
  bool Leave() {
    node_.Reset();
    gadget_.Unbind();
    Trace("unplug");
    if (!options_.returnAfter || !Pause(*options_.returnAfter)) return false;
    if (options_.returnVendor) {
      identity_.vendorId = *options_.returnVendor;
      gadget_.SetIdentity(identity_);
    }
    // The device that comes back is whole again.
    device_.unplugAfterChunk.reset();
    responder_.Restart();
    Plug();
    return true;
  }

  // One reply: an InReport with ID 0 goes without its ID, as the host's
  // hidraw gives it back. A report with another ID cannot be told on this
  // descriptor: it goes as it stands, cut to the 32 bytes of an input report,
  // so the tool reads a report whose code is wrong.
  bool Send(const std::vector<std::uint8_t>& reply, bool traced = true) {
    const bool plain = !reply.empty() && reply[0] == 0;
    const std::uint8_t* data = reply.data() + (plain ? 1 : 0);
    const std::size_t size = std::min<std::size_t>(reply.size() - (plain ? 1 : 0), kChunkSize);
    for (;;) {
      const ssize_t n = write(node_.get(), data, size);
      if (n >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN)
        throw std::runtime_error(std::string("write to the gadget: ") + std::strerror(errno));
      // The host has not taken the report before: wait for it, or a signal.
      pollfd fds[2] = {{node_.get(), POLLOUT, 0}, {signals_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR)
        throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
      if (fds[1].revents) return false;
    }
    if (traced) Trace("out " + HexText(reply));
    return true;
  }

  const GadgetOptions& options_;
  const int signals_;
  HidDeviceInfo identity_;
  UsbGadget gadget_;
  const std::string udc_;
  // The device's behaviour; a fault that already happened may be taken off.
  VirtualDeviceOptions device_;
  DeviceResponder responder_;
  const Clock::time_point started_;
  std::uint64_t received_ = 0;
  Fd node_;
  Fd save_;
  int trace_ = -1;
};

}  // namespace
}  // namespace tzv::gadget

int main(int argc, char** argv) {
  using namespace tzv::gadget;
  const GadgetParse parse = ParseGadgetOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parse.options) {
    if (parse.error == "help") {
      std::cout << kGadgetUsage;
      return 0;
    }
    std::cerr << "tzv-gadget-device: " << parse.error << "\n" << kGadgetUsage;
    return 2;
  }
  // Signals arrive through a descriptor, so that every wait watches for them
  // and the gadget is always taken down on the way out.
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  const int signals = signalfd(-1, &set, SFD_CLOEXEC);
  if (signals < 0) {
    std::perror("tzv-gadget-device: signalfd");
    return 1;
  }
  try {
    GadgetDevice device(*parse.options, signals);
    device.Run();
  } catch (const std::exception& error) {
    std::cerr << "tzv-gadget-device: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
