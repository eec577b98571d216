// What an update decides, step by step, apart from how it waits: given the
// job's step (set by the last reply), what to log and which report to send
// next; given what came of a report (a reply, no reply in time, a removal,
// a failed write), how the update goes on. The worker thread waits for the
// reader's hand-over between two steps; the fuzz drive answers at once from
// its script. Both call this same code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "protocol/update_protocol.h"
#include "update/image_file.h"
#include "update/sha256.h"
#include "update/update_job.h"
#include "update/update_owner.h"

namespace tzv {

// One report to send, as the link's three sends take it.
struct OutgoingReport {
  enum class Kind { Command, Length, Data };
  Kind kind = Kind::Command;
  std::uint8_t code = 0;                // Command
  std::uint32_t length = 0;             // Length
  const std::uint8_t* chunk = nullptr;  // Data: kChunkSize bytes, valid until the next step
};

// What came of a report that was sent.
struct ReportAnswer {
  enum class Kind {
    Reply,     // a reply set the job's step
    TimedOut,  // the write was done, and no reply came in time
    NoReply,   // the write failed, or `fault` ended the wait
  };
  Kind kind = Kind::Reply;
  JobFault fault = JobFault::None;  // as it stood when the wait ended
  bool connected = true;            // the link still had the device then
};

// The reply reader's routing of one complete read while `job` runs: the
// table of the protocol, then only the answer to a report of `job` that
// awaits one acts in it, its log lines (the application's version or reject
// line) included. A version question takes its answer alone. True when the
// reply was handed to `job` (the caller signals its `replyEvent`).
bool HandReply(UpdateOwner& owner, UpdateJob& job, std::span<const std::uint8_t> report);

using ImageOpener = std::function<ImageOpenResult(const std::string& path)>;

class UpdateConversation {
 public:
  UpdateConversation(UpdateJob& job, UpdateOwner& owner, ImageOpener open = &OpenImageFile);

  // Carries out the job's step, and whatever steps follow without a reply,
  // until one sends a report: that report. Nothing once the update is over.
  std::optional<OutgoingReport> Next();

  // What came of the report Next gave.
  void Answered(const ReportAnswer& answer);

  // The end: the outcome line (none after a version question) goes through
  // `lastLine`, which makes the engine idle as it logs it; then the owner
  // hears the outcome.
  void End(const std::function<void(const char* line)>& lastLine);

 private:
  std::optional<OutgoingReport> Open();
  std::optional<OutgoingReport> Version();
  std::optional<OutgoingReport> Select();
  std::optional<OutgoingReport> Length();
  std::optional<OutgoingReport> Data();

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
  void Log(const char* line) { owner_.AppendLog(line); }
  void Log(std::string line) { owner_.AppendLog(std::move(line)); }
  // Logs the error line `line`, which may name the update's cause of failure.
  void Fail(const char* line) {
    job_.NoteFailure(line);
    Log(line);
  }

  UpdateJob& job_;
  UpdateOwner& owner_;
  const ImageOpener open_;
  const bool loader_;

  std::string imagePath_;
  std::unique_ptr<ImageFile> image_;
  // What this update writes: the image as read before the first command, and
  // then the bytes as they were read for sending. A success needs both equal.
  std::optional<ImageDigest> measured_;
  std::optional<ImageDigest> reported_;  // what the owner is told at the end
  Sha256 sentHash_;
  std::uint64_t sentBytes_ = 0;
  bool lengthSent_ = false;     // this update has told the device its length
  bool lengthAwaited_ = false;  // the report awaiting its answer is the length
  std::array<std::uint8_t, kBlockSize> blockBuffer_;
  std::uint32_t blockCount_ = 0;  // the blocks of the length sent
  std::uint32_t blockCounter_ = 0;
  std::uint32_t chunkIndex_ = 0;
  // A step set to StepAbort by a reply is the device's refusal.
  UpdateOutcome failure_ = UpdateOutcome::Rejected;
};

}  // namespace tzv
