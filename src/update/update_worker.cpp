// The two workers. Each walks the conversation one step at a time: it carries
// out whatever step the last reply asked for, sends one report and waits.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "update/update_engine.h"

namespace tzv {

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

  bool OpenImage(const std::string& path);
  std::optional<std::uint64_t> MeasureImage();
  // Ends the update after logging `line` (if any); `outcome` is what the
  // owner is told.
  void Abort(const char* line, UpdateOutcome outcome);
  // Sends nothing more after a failed write; otherwise waits for the reply.
  // True when a reply set the step.
  bool AwaitReply(WriteStatus written);
  void Log(const char* line) { engine_.owner_.AppendLog(line); }

  UpdateEngine& engine_;
  UpdateJob& job_;
  const bool loader_;

  std::ifstream image_;
  std::uint64_t imageLength_ = 0;
  std::array<std::uint8_t, kBlockSize> blockBuffer_;
  std::uint32_t blockCounter_ = 0;
  std::uint32_t chunkIndex_ = 0;
  // A step set to StepAbort by a reply is the device's refusal.
  UpdateOutcome failure_ = UpdateOutcome::Rejected;
};

void UpdateWorker::Run() {
  job_.step.store(StepOpen);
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

bool UpdateWorker::OpenImage(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  // A directory opens as a stream on some systems; it is no image.
  if (std::filesystem::is_directory(path, error)) return false;
  image_.open(path, std::ios::binary);
  return image_.is_open();
}

std::optional<std::uint64_t> UpdateWorker::MeasureImage() {
  // Measured on the open file, leaving the read position where it was.
  const std::streampos position = image_.tellg();
  image_.seekg(0, std::ios::end);
  const std::streamoff end = image_.tellg();
  image_.seekg(position);
  if (end < 0 || !image_) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

void UpdateWorker::Open() {
  const char* fileError = loader_ ? log_line::kLoaderFileError : log_line::kAppFileError;
  if (!OpenImage(engine_.owner_.ImagePath())) return Abort(fileError, UpdateOutcome::ImageError);
  const std::optional<std::uint64_t> length = MeasureImage();
  if (!length) return Abort(fileError, UpdateOutcome::ImageError);
  if (!PaddedLength(*length)) return Abort(log_line::kTooLarge, UpdateOutcome::ImageError);
  AwaitReply(engine_.link_.SendCommand(loader_ ? CmdVersion : CmdStart));
}

void UpdateWorker::Version() {
  InReport reply;
  {
    std::lock_guard lock(job_.mutex);
    reply = job_.reply;
  }
  engine_.owner_.AppendLog(VersionLine(TargetLoader, reply));
  AwaitReply(engine_.link_.SendCommand(CmdStart));
}

void UpdateWorker::Select() {
  AwaitReply(engine_.link_.SendCommand(loader_ ? CmdSelectLoader : CmdSelectApp));
}

void UpdateWorker::Length() {
  const std::optional<std::uint64_t> length = MeasureImage();
  if (!length) {
    return Abort(loader_ ? log_line::kLoaderFileError : log_line::kAppFileError,
                 UpdateOutcome::ImageChanged);
  }
  const std::optional<std::uint32_t> padded = PaddedLength(*length);
  if (!padded) return Abort(log_line::kTooLarge, UpdateOutcome::ImageChanged);
  imageLength_ = *length;
  job_.blockCount = *padded / kBlockSize;
  engine_.owner_.SetProgressRange(0, job_.blockCount);
  Log(log_line::kUpdating);
  const bool replied = AwaitReply(engine_.link_.SendLength(*padded));
  if (loader_ && replied && job_.step.load() == StepAbort) Log(log_line::kWrongLoader);
}

void UpdateWorker::Data() {
  if (chunkIndex_ == 0) {
    ++blockCounter_;
    if (blockCounter_ > job_.blockCount) {
      job_.step.store(StepDone);
      if (loader_) Log(log_line::kEmptyLine);
      return;
    }
    // Block b holds the image bytes from (b - 1) * 256; what lies beyond the
    // end of the image is sent as erased flash.
    const std::uint64_t offset = std::uint64_t{blockCounter_ - 1} * kBlockSize;
    const std::uint64_t expected =
        offset < imageLength_ ? std::min<std::uint64_t>(kBlockSize, imageLength_ - offset) : 0;
    image_.read(reinterpret_cast<char*>(blockBuffer_.data()), kBlockSize);
    const auto got = static_cast<std::uint64_t>(image_.gcount());
    image_.clear();
    if (got < expected) {
      // The file shrank or could not be read: sending filler in its place
      // would write a corrupt image.
      return Abort(loader_ ? log_line::kLoaderFileError : log_line::kAppFileError,
                   UpdateOutcome::ImageChanged);
    }
    std::fill(blockBuffer_.begin() + static_cast<std::ptrdiff_t>(got), blockBuffer_.end(), 0xFF);
    engine_.owner_.SetProgressPos(blockCounter_);
  }
  const std::span<const std::uint8_t, kChunkSize> chunk(
      blockBuffer_.data() + chunkIndex_ * kChunkSize, kChunkSize);
  chunkIndex_ = (chunkIndex_ + 1) % kChunksPerBlock;
  AwaitReply(engine_.link_.SendChunk(chunk));
}

bool UpdateWorker::AwaitReply(WriteStatus written) {
  std::unique_lock lock(job_.mutex);
  if (written == WriteStatus::Done) {
    const bool woke = job_.replyEvent.wait_for(lock, engine_.replyTimeout_.load(), [this] {
      return job_.signalled || job_.fault != JobFault::None;
    });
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
  image_.close();
  job_.step.store(StepOpen);
  engine_.owner_.UpdateEnded(job_.target, success ? UpdateOutcome::Success : failure_);
}

void UpdateEngine::LoaderUpdateWorker() {
  UpdateWorker(*this, loaderJob).Run();
}
void UpdateEngine::AppUpdateWorker() {
  UpdateWorker(*this, appJob).Run();
}

}  // namespace tzv
