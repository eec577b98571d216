// The worker thread: the conversation's decisions, with the link's sends and
// the wait for the reader's hand-over between them.
#include "update/update_conversation.h"
#include "update/update_engine.h"

namespace tzv {

namespace {

WriteStatus Send(DeviceLink& link, const OutgoingReport& report) {
  switch (report.kind) {
    case OutgoingReport::Kind::Command:
      return link.SendCommand(report.code);
    case OutgoingReport::Kind::Length:
      return link.SendLength(report.length);
    case OutgoingReport::Kind::Data:
      break;
  }
  return link.SendChunk(std::span<const std::uint8_t, kChunkSize>(report.chunk, kChunkSize));
}

}  // namespace

ReportAnswer UpdateEngine::Exchange(UpdateJob& job, const OutgoingReport& report) {
  {
    // Armed before the write: the device may answer before it returns.
    std::lock_guard lock(job.mutex);
    job.awaitingReply = true;
    job.signalled = false;
  }
  const WriteStatus written = Send(link_, report);
  ReportAnswer answer;
  std::unique_lock lock(job.mutex);
  answer.kind = ReportAnswer::Kind::NoReply;
  if (written == WriteStatus::Done) {
    const bool woke = job.replyEvent.wait_for(lock, replyTimeout_.load(), [&job] {
      return job.signalled || job.fault != JobFault::None;
    });
    if (!woke) answer.kind = ReportAnswer::Kind::TimedOut;
    // An answer that came before the removal was heard is the device's:
    // after the last chunk's, the image is whole on it. The operator's
    // interrupt still ends the update without it.
    if (woke &&
        (job.fault == JobFault::None || (job.signalled && job.fault == JobFault::Removed))) {
      job.signalled = false;
      answer.kind = ReportAnswer::Kind::Reply;
    }
  }
  job.awaitingReply = false;
  answer.fault = job.fault;
  lock.unlock();
  if (answer.kind == ReportAnswer::Kind::NoReply && answer.fault == JobFault::None) {
    answer.connected = link_.connected();
  }
  return answer;
}

void UpdateEngine::RunWorker(UpdateJob& job, ImageOpener open) {
  UpdateConversation conversation(job, owner_, std::move(open));
  while (const std::optional<OutgoingReport> report = conversation.Next()) {
    conversation.Answered(Exchange(job, *report));
  }
  conversation.End([this](const char* line) {
    // The outcome is the update's last line: a reply routed meanwhile (an
    // application's version or reject line) either comes before it or finds
    // no update running.
    std::lock_guard lock(routeMutex_);
    if (line) owner_.AppendLog(line);
    activeJob_.store(nullptr);
  });
}

}  // namespace tzv
