// The engine's decisions of a whole update, driven in one thread with no
// wait: the conversation the worker runs and the routing the reader applies,
// fed from the input. The device answers each report with well-formed
// replies in any order, the right ones, malformed reports, removals and
// interrupts; writes fail; replies left over from before the update come
// first; the image may fail to read or shrink once it was measured. The
// checks are those of update_run_checks.h, for every interleaving the input
// picks of the reader's hand-over and the worker's next report.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "update/update_conversation.h"
#include "update_run_checks.h"

namespace tzv::fuzz {
namespace {

// How the image behaves once it has been measured (read through and rewound).
struct ImagePlan {
  std::size_t length = 0;
  bool failsAfterRewind = false;
  std::size_t shrinkBy = 0;  // bytes gone after the rewind
};
// The plan of the one run under way: the conversation opens the image
// through a plain function, as the worker does.
ImagePlan gPlan;

class MemoryImage : public ImageFile {
 public:
  explicit MemoryImage(const ImagePlan& plan) : plan_(plan), length_(plan.length) {}

  std::optional<std::uint64_t> Size() override { return length_; }
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (rewound_ && plan_.failsAfterRewind) {
      failure_ = "Input/output error";
      return std::nullopt;
    }
    const std::size_t n = std::min(buffer.size(), length_ - std::min(offset_, length_));
    for (std::size_t i = 0; i < n; ++i) buffer[i] = ImageByte(offset_ + i);
    offset_ += n;
    return n;
  }
  bool Rewind() override {
    rewound_ = true;
    offset_ = 0;
    length_ -= std::min(length_, plan_.shrinkBy);
    return true;
  }

 private:
  const ImagePlan plan_;
  std::size_t length_;
  std::size_t offset_ = 0;
  bool rewound_ = false;
};

ImageOpenResult OpenPlannedImage(const std::string&) {
  return {std::make_unique<MemoryImage>(gPlan), {}};
}

// What the reader takes from the device, in order; held whole, so that a
// run allocates little (the drive's speed is the point of it).
struct DeviceEvent {
  enum class Kind { Report, Removal, Interrupt };
  Kind kind = Kind::Report;
  std::array<std::uint8_t, 40> bytes{};  // a report of any length up to 40
  std::size_t size = 0;
  std::span<const std::uint8_t> report() const { return {bytes.data(), size}; }
};

class ScriptedRun {
 public:
  ScriptedRun(FuzzInput& script, UpdateTarget target, bool versionOnly)
      : script_(script), job_(target, versionOnly), owner_("image.bin") {
    events_.clear();
    received_.clear();
  }

  // Replies left over from before the update, read before it starts.
  void QueueStale() {
    const std::uint8_t count = script_.Byte() % 4;
    for (std::uint8_t i = 0; i < count; ++i) QueueOne(0);
  }

  void Run() {
    UpdateConversation conversation(job_, owner_, &OpenPlannedImage);
    // Stale replies the reader routes before the first report is armed.
    if (script_.Byte() & 1) RouteWhileIdle();
    while (const std::optional<OutgoingReport> report = conversation.Next()) {
      conversation.Answered(Exchange(*report));
    }
    conversation.End([this](const char* line) {
      if (line) owner_.AppendLog(line);
      active_ = TargetNone;
    });
  }

  CheckingOwner& owner() { return owner_; }
  const std::vector<OutReport>& received() const { return received_; }
  UpdateTarget active() const { return active_; }

 private:
  ReportAnswer Exchange(const OutgoingReport& report) {
    job_.awaitingReply = true;
    job_.signalled = false;
    ReportAnswer answer{ReportAnswer::Kind::NoReply, JobFault::None, true};
    if (Write(report)) answer = Await();
    job_.awaitingReply = false;
    answer.fault = job_.fault;
    return answer;
  }

  // The device's side of a write: false when it fails.
  bool Write(const OutgoingReport& report) {
    if (job_.fault != JobFault::None) return false;
    switch (report.kind) {
      case OutgoingReport::Kind::Command:
        BuildCommand(outReport_, report.code);
        break;
      case OutgoingReport::Kind::Length:
        BuildLength(outReport_, report.length);
        break;
      case OutgoingReport::Kind::Data:
        BuildChunk(outReport_, std::span<const std::uint8_t, kChunkSize>(report.chunk, kChunkSize));
        break;
    }
    const std::uint8_t plan = script_.Byte();
    if (plan == 0xFF) return false;
    received_.push_back(outReport_);
    for (std::uint8_t i = 0; i < plan % 4; ++i) QueueOne(outReport_[kCodeOffset]);
    return true;
  }

  // The reader hands over what the device says until a reply wakes the
  // worker; with nothing more to read, the reply timeout ends the wait.
  ReportAnswer Await() {
    while (next_ < events_.size()) {
      const DeviceEvent event = events_[next_++];
      if (event.kind != DeviceEvent::Kind::Report) {
        // The engine's DeviceLost and Shutdown: the first fault stays.
        if (job_.fault == JobFault::None) {
          job_.fault =
              event.kind == DeviceEvent::Kind::Removal ? JobFault::Removed : JobFault::Cancelled;
        }
        return {ReportAnswer::Kind::NoReply, job_.fault, event.kind != DeviceEvent::Kind::Removal};
      }
      if (HandReply(owner_, job_, event.report())) {
        job_.signalled = false;
        // What else the device said is routed before the worker arms its
        // next report (and dropped), or after it, as the input picks.
        if (script_.Byte() & 1) RouteWhileIdle();
        return {ReportAnswer::Kind::Reply, JobFault::None, true};
      }
    }
    return {ReportAnswer::Kind::TimedOut, JobFault::None, true};
  }

  // Every report read while no report of the update awaits a reply.
  void RouteWhileIdle() {
    for (const DeviceEvent& event : std::span(events_).subspan(next_)) {
      if (event.kind == DeviceEvent::Kind::Report) {
        TZV_FUZZ_CHECK(!HandReply(owner_, job_, event.report()));
      }
    }
    events_.clear();
    next_ = 0;
  }

  // One event, chosen by the script: the right answer to `command`, a
  // well-formed reply of any code, raw bytes of any length, the device
  // leaving, or the owner ending the update.
  void QueueOne(std::uint8_t command) {
    static constexpr std::uint8_t kCodes[] = {ReplyVersion, ReplySelect, ReplyData, ReplyLength,
                                              ReplyReject};
    const std::uint8_t kind = script_.Byte();
    DeviceEvent& event = events_.emplace_back();
    if (kind >= 0xF8) {
      event.kind = kind < 0xFC ? DeviceEvent::Kind::Removal : DeviceEvent::Kind::Interrupt;
      return;
    }
    event.size = kInReportSize;
    if (kind < 0x80) {
      event.bytes[kCodeOffset] = RightAnswer(command);
    } else if (kind < 0xE0) {
      event.bytes[kCodeOffset] = kCodes[kind % 5];
    } else {
      const std::vector<std::uint8_t> raw = script_.Sized(event.bytes.size());
      std::copy(raw.begin(), raw.end(), event.bytes.begin());
      event.size = raw.size();
    }
    if (event.size > kVersionLengthOffset && event.bytes[kCodeOffset] == ReplyVersion &&
        kind < 0xE0) {
      const std::vector<std::uint8_t> text = script_.Sized(kMaxVersionLength);
      event.bytes[kVersionLengthOffset] = script_.Byte();
      std::copy(text.begin(), text.end(), event.bytes.begin() + kVersionBytesOffset);
    }
  }

  FuzzInput& script_;
  UpdateJob job_;
  CheckingOwner owner_;
  UpdateTarget active_ = job_.target;
  // What the device has said, read from `next_` on; kept until the run ends
  // unless routed while idle. Both lists keep their room from run to run:
  // allocations, under the address sanitizer, cost more than a run's work.
  std::vector<DeviceEvent>& events_ = ReusedEvents();
  std::size_t next_ = 0;
  OutReport outReport_{};
  std::vector<OutReport>& received_ = ReusedReports();

  static std::vector<DeviceEvent>& ReusedEvents() {
    static std::vector<DeviceEvent> events;
    return events;
  }
  static std::vector<OutReport>& ReusedReports() {
    static std::vector<OutReport> reports;
    return reports;
  }
};

}  // namespace
}  // namespace tzv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tzv;
  fuzz::FuzzInput script(data, size);
  const std::uint8_t kind = script.Byte();
  const UpdateTarget target = kind % 2 ? TargetLoader : TargetApp;
  // --info's question: the boot loader's first command, and nothing more.
  const bool versionOnly = kind % 4 == 3;
  const std::uint8_t imagePlan = script.Byte();
  // Up to two blocks: the first, the last, and the padding of a part one.
  fuzz::gPlan = {script.Byte() * 2u, imagePlan == 0xFE, imagePlan == 0xFD ? script.Byte() : 0u};

  fuzz::ScriptedRun run(script, target, versionOnly);
  run.QueueStale();
  run.Run();
  const UpdateOutcome outcome = run.owner().WaitForEnd();
  if (versionOnly) {
    fuzz::CheckVersionQuestion(run.owner(), outcome, run.received());
  } else {
    fuzz::CheckUpdateRun(run.owner(), outcome, run.received(), fuzz::gPlan.length);
  }
  TZV_FUZZ_CHECK(run.active() == TargetNone);
  return 0;
}
