#include "update/update_conversation.h"

#include <algorithm>
#include <utility>

namespace tzv {

namespace {
// The device answered a report with a reply that does not belong to it.
constexpr const char* kOutOfTurnReply = "Error: Unexpected reply from the device!!!\r\n";

OutgoingReport Command(std::uint8_t code) {
  return {OutgoingReport::Kind::Command, code, 0, nullptr};
}
}  // namespace

namespace {
std::optional<UpdateStep> ActOnReply(UpdateOwner& owner, UpdateJob& job, const ReplyRoute& route,
                                     std::span<const std::uint8_t> report) {
  switch (route.action) {
    case ReplyAction::Drop:
      return std::nullopt;
    case ReplyAction::LogVersion: {
      InReport whole{};
      std::copy(report.begin(), report.end(), whole.begin());
      owner.AppendLog(VersionLine(TargetApp, whole));
      owner.VersionHeard(VersionText(whole));
      return std::nullopt;
    }
    case ReplyAction::LogRejectThenWake:
      owner.AppendLog(log_line::kWrongApp);
      job.NoteFailure(log_line::kWrongApp);
      [[fallthrough]];
    case ReplyAction::Wake:
      return route.step;
  }
  return std::nullopt;
}
}  // namespace

bool HandReply(UpdateOwner& owner, UpdateJob& job, std::span<const std::uint8_t> report) {
  const ReplyRoute route = RouteReply(job.target, report);
  if (route.action == ReplyAction::Drop) return false;
  // A version question reads past whatever else the device says.
  if (job.versionOnly && !(route.action == ReplyAction::Wake && route.step == StepVersion)) {
    return false;
  }
  if (!job.AwaitsReply()) return false;
  const std::optional<UpdateStep> step = ActOnReply(owner, job, route, report);
  return step && job.Deliver(*step, report);
}

UpdateConversation::UpdateConversation(UpdateJob& job, UpdateOwner& owner, ImageOpener open)
    : job_(job), owner_(owner), open_(std::move(open)), loader_(job.target == TargetLoader) {
  job_.step.store(StepOpen);
  // Nothing of an earlier update counts in this one.
  std::lock_guard lock(job_.mutex);
  job_.failure.clear();
}

std::optional<OutgoingReport> UpdateConversation::Next() {
  for (;;) {
    std::optional<OutgoingReport> report;
    switch (job_.step.load()) {
      case StepOpen:
        report = Open();
        break;
      case StepVersion:
        report = Version();
        break;
      case StepSelect:
        report = Select();
        break;
      case StepLength:
        report = Length();
        break;
      case StepData:
        report = Data();
        break;
      case StepDone:
      case StepAbort:
        return std::nullopt;
    }
    if (report) return report;
  }
}

void UpdateConversation::Abort(const char* line, UpdateOutcome outcome) {
  if (line) Fail(line);
  failure_ = outcome;
  job_.step.store(StepAbort);
}

std::optional<OutgoingReport> UpdateConversation::Open() {
  if (job_.versionOnly) return Command(CmdVersion);
  if (image_) {
    // The device asked to start over: the conversation is not this one's.
    Abort(kOutOfTurnReply, UpdateOutcome::Rejected);
    return std::nullopt;
  }
  imagePath_ = owner_.ImagePath();
  ImageOpenResult opened = open_(imagePath_);
  std::optional<std::uint64_t> length;
  if (opened.file) {
    length = opened.file->Size();
    if (!length) opened.reason = opened.file->failure();
  }
  if (!length) {
    Refuse(ImageRefusalLines(job_.target, imagePath_, opened.reason, false));
    return std::nullopt;
  }
  // The reported size refuses a file too large at once, before it is read.
  if (!PaddedLength(*length)) {
    Refuse(ImageRefusalLines(job_.target, imagePath_, {}, true));
    return std::nullopt;
  }
  image_ = std::move(opened.file);
  if (!Measure()) return std::nullopt;
  return Command(loader_ ? CmdVersion : CmdStart);
}

void UpdateConversation::Refuse(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.starts_with("Error: ")) {
      Fail(line.c_str());
    } else {
      Log(line);
    }
  }
  Abort(nullptr, UpdateOutcome::ImageError);
}

bool UpdateConversation::Stopped() {
  std::unique_lock lock(job_.mutex);
  const JobFault fault = job_.fault;
  lock.unlock();
  if (fault == JobFault::Cancelled) Abort(nullptr, UpdateOutcome::Interrupted);
  if (fault == JobFault::Removed) Abort(log_line::kRemoved, UpdateOutcome::Removed);
  return fault != JobFault::None;
}

bool UpdateConversation::Measure() {
  // The length and digest come from the bytes themselves: a file system
  // whose reported sizes lag the content (a /proc file says 0) must not make
  // the device get other bytes than those checked.
  const auto readFailure = [this] {
    Refuse({loader_ ? log_line::kLoaderFileError : log_line::kAppFileError,
            ImageReadFailureLine(imagePath_, image_->failure())});
    return false;
  };
  // A large image takes a while: closing the window or an interrupt ends it.
  const ImageReading reading = ReadImage(*image_, [this] { return Stopped(); });
  switch (reading.end) {
    case ImageReading::End::Stopped:
      return false;
    case ImageReading::End::Failed:
      return readFailure();
    case ImageReading::End::TooLarge:
      Refuse(ImageRefusalLines(job_.target, imagePath_, {}, true));
      return false;
    case ImageReading::End::Whole:
      break;
  }
  if (reading.bytes == 0) {
    // Judged by the bytes read, not by a size: a file emptied after a first
    // look still sends no length of 0, and one whose size says 0 but that has
    // bytes (a /proc file) is still written.
    reported_ = ImageDigest{0, reading.sha256};
    Refuse(ImageRefusalLines(job_.target, imagePath_, kEmptyFileReason, false));
    return false;
  }
  if (!image_->Rewind()) return readFailure();
  measured_ = ImageDigest{reading.bytes, reading.sha256};
  reported_ = measured_;
  return true;
}

std::optional<OutgoingReport> UpdateConversation::Version() {
  InReport reply;
  {
    std::lock_guard lock(job_.mutex);
    reply = job_.reply;
  }
  if (job_.versionOnly) {
    owner_.VersionAnswered(VersionText(reply));
    job_.step.store(StepDone);
    return std::nullopt;
  }
  owner_.AppendLog(VersionLine(TargetLoader, reply));
  owner_.VersionHeard(VersionText(reply));
  return Command(CmdStart);
}

std::optional<OutgoingReport> UpdateConversation::Select() {
  return Command(loader_ ? CmdSelectLoader : CmdSelectApp);
}

std::optional<OutgoingReport> UpdateConversation::Length() {
  // Measured before the first command, and known to fit.
  const std::optional<std::uint32_t> padded = PaddedLength(measured_->bytes);
  if (!padded) {
    Abort(log_line::kTooLarge, UpdateOutcome::ImageChanged);
    return std::nullopt;
  }
  blockCount_ = static_cast<std::uint32_t>(*padded / kBlockSize);
  owner_.SetProgressRange(0, blockCount_);
  Log(log_line::kUpdating);
  lengthSent_ = true;
  lengthAwaited_ = true;
  return OutgoingReport{OutgoingReport::Kind::Length, 0, *padded, nullptr};
}

std::optional<OutgoingReport> UpdateConversation::Data() {
  // Without this update's length the device has been told nothing to fill:
  // taking the reply as "every block sent" would report a success that never
  // happened.
  if (!lengthSent_) {
    Abort(kOutOfTurnReply, UpdateOutcome::Rejected);
    return std::nullopt;
  }
  if (chunkIndex_ == 0) {
    ++blockCounter_;
    if (blockCounter_ > blockCount_) {
      // Every block was acknowledged; a success only when they hold the
      // bytes checked at the start. A change undone before the end leaves
      // the file as it was, but not what the device got.
      const ImageDigest sent{sentBytes_, sentHash_.HexDigest()};
      if (sent != *measured_) {
        reported_ = sent;
        Abort(ImageChangedLine(imagePath_), UpdateOutcome::ImageChanged);
        return std::nullopt;
      }
      job_.step.store(StepDone);
      if (loader_) Log(log_line::kEmptyLine);
      return std::nullopt;
    }
    // Block b holds the image bytes from (b - 1) * 256, of the length
    // measured at the length step; bytes the file gained since are not part
    // of this image, and what lies beyond its end is sent as erased flash.
    const std::uint64_t offset = std::uint64_t{blockCounter_ - 1} * kBlockSize;
    const std::uint64_t length = measured_->bytes;
    const std::size_t expected =
        offset < length
            ? static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, length - offset))
            : 0;
    const std::optional<std::size_t> got =
        image_->Read(std::span<std::uint8_t>(blockBuffer_.data(), expected));
    if (!got) {
      Abort(ImageReadFailureLine(imagePath_, image_->failure()), UpdateOutcome::ImageChanged);
      return std::nullopt;
    }
    if (*got < expected) {
      // The file shrank: filler in place of its bytes would write a corrupt
      // image.
      Abort(ImageChangedLine(imagePath_), UpdateOutcome::ImageChanged);
      return std::nullopt;
    }
    sentHash_.Update(std::span<const std::uint8_t>(blockBuffer_.data(), expected));
    sentBytes_ += expected;
    std::fill(blockBuffer_.begin() + static_cast<std::ptrdiff_t>(expected), blockBuffer_.end(),
              std::uint8_t{0xFF});
    owner_.SetProgressPos(blockCounter_);
  }
  const std::uint8_t* chunk = blockBuffer_.data() + chunkIndex_ * kChunkSize;
  chunkIndex_ = (chunkIndex_ + 1) % kChunksPerBlock;
  return OutgoingReport{OutgoingReport::Kind::Data, 0, 0, chunk};
}

void UpdateConversation::Answered(const ReportAnswer& answer) {
  const bool lengthAwaited = std::exchange(lengthAwaited_, false);
  switch (answer.kind) {
    case ReportAnswer::Kind::Reply:
      if (loader_ && lengthAwaited && job_.step.load() == StepAbort) Fail(log_line::kWrongLoader);
      return;
    case ReportAnswer::Kind::TimedOut:
      return Abort(log_line::kNotResponding, UpdateOutcome::NotResponding);
    case ReportAnswer::Kind::NoReply:
      break;
  }
  if (answer.fault == JobFault::Cancelled) {
    Abort(nullptr, UpdateOutcome::Interrupted);
  } else if (answer.fault == JobFault::Removed || !answer.connected) {
    Abort(log_line::kRemoved, UpdateOutcome::Removed);
  } else {
    Abort(log_line::kWriteError, UpdateOutcome::WriteFailed);
  }
}

void UpdateConversation::End(const std::function<void(const char* line)>& lastLine) {
  const bool success = job_.step.load() == StepDone;
  if (job_.versionOnly) {
    lastLine(nullptr);
  } else {
    if (success) owner_.SetProgressPos(0);
    lastLine(success ? log_line::kSuccess : log_line::kAbort);
  }
  image_.reset();
  job_.step.store(StepOpen);
  if (reported_) owner_.SetImageDigest(*reported_);
  if (!success) {
    std::unique_lock lock(job_.mutex);
    std::string failure = job_.failure;
    lock.unlock();
    if (!failure.empty()) owner_.FailureReason(std::move(failure));
  }
  owner_.UpdateEnded(job_.target, success ? UpdateOutcome::Success : failure_);
}

}  // namespace tzv
