// The two workers. Each walks the conversation one step at a time: it carries
// out whatever step the last reply asked for, sends one report and waits.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/image_file.h"
#include "update/sha256.h"
#include "update/update_engine.h"

namespace tzv {

namespace {
// The device answered a report with a reply that does not belong to it.
constexpr const char* kOutOfTurnReply = "Error: Unexpected reply from the device!!!\r\n";
}  // namespace

class UpdateWorker {
 public:
  UpdateWorker(UpdateEngine& engine, UpdateJob& job)
      : engine_(engine), job_(job), loader_(job.target == TargetLoader) {}

  void Run();

 private:
  void Open();
  void Version();
  void Select();
  void Length();
  void Data();
  void End();

  // Ends the update after logging `line` (if any); `outcome` is what the
  // owner is told.
  void Abort(const char* line, UpdateOutcome outcome);
  void Abort(const std::string& line, UpdateOutcome outcome) { Abort(line.c_str(), outcome); }
  // Ends the update before the device saw a command, with the lines that
  // name the image and why it cannot be used.
  void Refuse(const std::vector<std::string>& lines);
  // Reads the whole image once; false when the update ended instead.
  bool Measure();
  // The owner is closing, or the device left, while no reply is awaited.
  bool Stopped();
  // Sends one report through `send` and waits for its reply. True when a
  // reply set the step.
  template <typename Send>
  bool Exchange(Send send);
  // Sends nothing more after a failed write; otherwise waits for the reply.
  bool AwaitReply(WriteStatus written);
  void Log(const char* line) { engine_.owner_.AppendLog(line); }
  void Log(std::string line) { engine_.owner_.AppendLog(std::move(line)); }

  UpdateEngine& engine_;
  UpdateJob& job_;
  const bool loader_;

  std::string imagePath_;
  std::unique_ptr<ImageFile> image_;
  std::uint64_t imageLength_ = 0;  // as measured before the first command
  // What this update writes: the image as read before the first command, and
  // then the bytes as they were read for sending. A success needs both equal.
  std::optional<ImageDigest> measured_;
  std::optional<ImageDigest> reported_;  // what the owner is told at the end
  Sha256 sentHash_;
  std::uint64_t sentBytes_ = 0;
  bool lengthSent_ = false;  // this update has told the device its length
  std::array<std::uint8_t, kBlockSize> blockBuffer_;
  std::uint32_t blockCounter_ = 0;
  std::uint32_t chunkIndex_ = 0;
  // A step set to StepAbort by a reply is the device's refusal.
  UpdateOutcome failure_ = UpdateOutcome::Rejected;
};

void UpdateWorker::Run() {
  job_.step.store(StepOpen);
  // Nothing of an earlier update counts in this one.
  job_.blockCount = 0;
  for (;;) {
    switch (job_.step.load()) {
      case StepOpen:
        Open();
        break;
      case StepVersion:
        Version();
        break;
      case StepSelect:
        Select();
        break;
      case StepLength:
        Length();
        break;
      case StepData:
        Data();
        break;
      case StepDone:
      case StepAbort:
        End();
        return;
    }
  }
}

void UpdateWorker::Abort(const char* line, UpdateOutcome outcome) {
  if (line) Log(line);
  failure_ = outcome;
  job_.step.store(StepAbort);
}

void UpdateWorker::Open() {
  if (image_) {
    // The device asked to start over: the conversation is not this one's.
    return Abort(kOutOfTurnReply, UpdateOutcome::Rejected);
  }
  imagePath_ = engine_.owner_.ImagePath();
  ImageOpenResult opened = OpenImageFile(imagePath_);
  std::optional<std::uint64_t> length;
  if (opened.file) {
    length = opened.file->Size();
    if (!length) opened.reason = opened.file->failure();
  }
  if (!length) return Refuse(ImageRefusalLines(job_.target, imagePath_, opened.reason, false));
  // The reported size refuses a file too large at once, before it is read.
  if (!PaddedLength(*length)) return Refuse(ImageRefusalLines(job_.target, imagePath_, {}, true));
  image_ = std::move(opened.file);
  if (!Measure()) return;
  Exchange([&] { return engine_.link_.SendCommand(loader_ ? CmdVersion : CmdStart); });
}

void UpdateWorker::Refuse(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) Log(line);
  Abort(nullptr, UpdateOutcome::ImageError);
}

bool UpdateWorker::Stopped() {
  std::unique_lock lock(job_.mutex);
  const JobFault fault = job_.fault;
  lock.unlock();
  if (fault == JobFault::Cancelled) Abort(nullptr, UpdateOutcome::Interrupted);
  if (fault == JobFault::Removed) Abort(log_line::kRemoved, UpdateOutcome::Removed);
  return fault != JobFault::None;
}

bool UpdateWorker::Measure() {
  // The length and digest come from the bytes themselves: a file system
  // whose reported sizes lag the content (a /proc file says 0) must not make
  // the device get other bytes than those checked.
  const auto readFailure = [this] {
    Refuse({loader_ ? log_line::kLoaderFileError : log_line::kAppFileError,
            ImageReadFailureLine(imagePath_, image_->failure())});
    return false;
  };
  Sha256 hash;
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    // A large image takes a while: closing the window or an interrupt ends it.
    if (Stopped()) return false;
    const std::optional<std::size_t> got = image_->Read(buffer);
    if (!got) return readFailure();
    if (*got == 0) break;
    hash.Update(std::span<const std::uint8_t>(buffer.data(), *got));
    total += *got;
    if (!PaddedLength(total)) {
      Refuse(ImageRefusalLines(job_.target, imagePath_, {}, true));
      return false;
    }
  }
  if (total == 0) {
    // Judged by the bytes read, not by a size: a file emptied after a first
    // look still sends no length of 0, and one whose size says 0 but that has
    // bytes (a /proc file) is still written.
    reported_ = ImageDigest{0, hash.HexDigest()};
    Refuse(ImageRefusalLines(job_.target, imagePath_, kEmptyFileReason, false));
    return false;
  }
  if (!image_->Rewind()) return readFailure();
  measured_ = ImageDigest{total, hash.HexDigest()};
  reported_ = measured_;
  return true;
}

void UpdateWorker::Version() {
  InReport reply;
  {
    std::lock_guard lock(job_.mutex);
    reply = job_.reply;
  }
  engine_.owner_.AppendLog(VersionLine(TargetLoader, reply));
  Exchange([&] { return engine_.link_.SendCommand(CmdStart); });
}

void UpdateWorker::Select() {
  Exchange([&] { return engine_.link_.SendCommand(loader_ ? CmdSelectLoader : CmdSelectApp); });
}

void UpdateWorker::Length() {
  // Measured before the first command, and known to fit.
  const std::optional<std::uint32_t> padded = PaddedLength(measured_->bytes);
  if (!padded) return Abort(log_line::kTooLarge, UpdateOutcome::ImageChanged);
  imageLength_ = measured_->bytes;
  job_.blockCount = static_cast<std::uint32_t>(*padded / kBlockSize);
  engine_.owner_.SetProgressRange(0, job_.blockCount);
  Log(log_line::kUpdating);
  lengthSent_ = true;
  const bool replied = Exchange([&] { return engine_.link_.SendLength(*padded); });
  if (loader_ && replied && job_.step.load() == StepAbort) Log(log_line::kWrongLoader);
}

void UpdateWorker::Data() {
  // Without this update's length the device has been told nothing to fill:
  // taking the reply as "every block sent" would report a success that never
  // happened.
  if (!lengthSent_) return Abort(kOutOfTurnReply, UpdateOutcome::Rejected);
  if (chunkIndex_ == 0) {
    ++blockCounter_;
    if (blockCounter_ > job_.blockCount) {
      // Every block was acknowledged; a success only when they hold the
      // bytes checked at the start. A change undone before the end leaves
      // the file as it was, but not what the device got.
      const ImageDigest sent{sentBytes_, sentHash_.HexDigest()};
      if (sent != *measured_) {
        reported_ = sent;
        return Abort(ImageChangedLine(imagePath_), UpdateOutcome::ImageChanged);
      }
      job_.step.store(StepDone);
      if (loader_) Log(log_line::kEmptyLine);
      return;
    }
    // Block b holds the image bytes from (b - 1) * 256, of the length
    // measured at the length step; bytes the file gained since are not part
    // of this image, and what lies beyond its end is sent as erased flash.
    const std::uint64_t offset = std::uint64_t{blockCounter_ - 1} * kBlockSize;
    const std::size_t expected =
        offset < imageLength_
            ? static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, imageLength_ - offset))
            : 0;
    const std::optional<std::size_t> got =
        image_->Read(std::span<std::uint8_t>(blockBuffer_.data(), expected));
    if (!got) {
      return Abort(ImageReadFailureLine(imagePath_, image_->failure()),
                   UpdateOutcome::ImageChanged);
    }
    if (*got < expected) {
      // The file shrank: filler in place of its bytes would write a corrupt
      // image.
      return Abort(ImageChangedLine(imagePath_), UpdateOutcome::ImageChanged);
    }
    sentHash_.Update(std::span<const std::uint8_t>(blockBuffer_.data(), expected));
    sentBytes_ += expected;
    std::fill(blockBuffer_.begin() + static_cast<std::ptrdiff_t>(expected), blockBuffer_.end(),
              std::uint8_t{0xFF});
    engine_.owner_.SetProgressPos(blockCounter_);
  }
  const std::span<const std::uint8_t, kChunkSize> chunk(
      blockBuffer_.data() + chunkIndex_ * kChunkSize, kChunkSize);
  chunkIndex_ = (chunkIndex_ + 1) % kChunksPerBlock;
  Exchange([&] { return engine_.link_.SendChunk(chunk); });
}

template <typename Send>
bool UpdateWorker::Exchange(Send send) {
  {
    // Armed before the write: the device may answer before it returns.
    std::lock_guard lock(job_.mutex);
    job_.awaitingReply = true;
    job_.signalled = false;
  }
  return AwaitReply(send());
}

bool UpdateWorker::AwaitReply(WriteStatus written) {
  std::unique_lock lock(job_.mutex);
  if (written == WriteStatus::Done) {
    const bool woke = job_.replyEvent.wait_for(lock, engine_.replyTimeout_.load(), [this] {
      return job_.signalled || job_.fault != JobFault::None;
    });
    job_.awaitingReply = false;
    if (woke && job_.fault == JobFault::None) {
      job_.signalled = false;
      return true;
    }
    if (!woke) {
      lock.unlock();
      Abort(log_line::kNotResponding, UpdateOutcome::NotResponding);
      return false;
    }
  }
  job_.awaitingReply = false;
  const JobFault fault = job_.fault;
  lock.unlock();
  if (fault == JobFault::Cancelled) {
    Abort(nullptr, UpdateOutcome::Interrupted);
  } else if (fault == JobFault::Removed || !engine_.link_.connected()) {
    Abort(log_line::kRemoved, UpdateOutcome::Removed);
  } else {
    Abort(log_line::kWriteError, UpdateOutcome::WriteFailed);
  }
  return false;
}

void UpdateWorker::End() {
  const bool success = job_.step.load() == StepDone;
  if (success) engine_.owner_.SetProgressPos(0);
  {
    // The outcome is the update's last line: a reply routed meanwhile (an
    // application's version or reject line) either comes before it or finds
    // no update running.
    std::lock_guard lock(engine_.routeMutex_);
    Log(success ? log_line::kSuccess : log_line::kAbort);
    engine_.activeUpdate_.store(TargetNone);
  }
  image_.reset();
  job_.step.store(StepOpen);
  if (reported_) engine_.owner_.SetImageDigest(*reported_);
  engine_.owner_.UpdateEnded(job_.target, success ? UpdateOutcome::Success : failure_);
}

void UpdateEngine::LoaderUpdateWorker() {
  UpdateWorker(*this, loaderJob).Run();
}
void UpdateEngine::AppUpdateWorker() {
  UpdateWorker(*this, appJob).Run();
}

}  // namespace tzv
