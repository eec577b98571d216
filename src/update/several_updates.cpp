#include "update/several_updates.h"

#include <algorithm>
#include <utility>

namespace tzv {

SeveralUpdates::SeveralUpdates(SeveralUpdatesSettings settings, HidBackend& backend,
                               EventQueue& events, const std::vector<HidDeviceInfo>& devices,
                               SeveralUpdatesListener& listener, UpdatesClock clock)
    : settings_(std::move(settings)),
      events_(events),
      listener_(listener),
      clock_(std::move(clock)),
      runs_(devices.size()) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    runs_[i].update = std::make_unique<QueuedUpdate>(backend, events, i, devices[i],
                                                     settings_.imagePath, settings_.replyTimeout);
    if (settings_.bytes) {
      runs_[i].update->SetImageOpener(
          [bytes = settings_.bytes](const std::string&) { return OpenMemoryImage(bytes); });
    }
  }
}

SeveralUpdates::~SeveralUpdates() {
  End();
}

void SeveralUpdates::Begin() {
  for (Run& run : runs_) {
    run.update->FollowDevice();
    run.begun = clock_();
    const UpdateEngine::StartResult result = run.update->Start(settings_.target);
    run.started = result == UpdateEngine::StartResult::Started;
    if (!run.started) run.update->EndUnstarted(result);
  }
}

void SeveralUpdates::Handle(const EventQueue::Event& event) {
  if (event.kind == EventQueue::Event::Interrupted) {
    Interrupt();
    return;
  }
  if (event.run >= runs_.size()) return;
  Run& run = runs_[event.run];
  switch (event.kind) {
    case EventQueue::Event::Notice:
      // Once interrupted, the links are being closed.
      if (!interrupted_) run.update->HandleNotice(event.notice);
      break;
    case EventQueue::Event::Log:
      Tell(event.run, run);  // the blocks sent so far come before the line that follows them
      listener_.Log(event.run, event.text);
      break;
    case EventQueue::Event::Progress:
      run.update->NoteProgress(event.position, event.total);
      break;
    case EventQueue::Event::Ended:
      Finish(event.run, event.status, event.version, event.reason);
      break;
    case EventQueue::Event::Interrupted:
      break;
  }
}

void SeveralUpdates::Tick() {
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (!runs_[i].ended) Tell(i, runs_[i]);
  }
}

void SeveralUpdates::Interrupt() {
  if (interrupted_) return;
  interrupted_ = true;
  listener_.Interrupted();
  // Each shutdown aborts its update and joins the worker, whose last lines
  // and end are queued by the time it returns.
  for (Run& run : runs_) {
    if (!run.ended) run.update->Shutdown();
  }
  HandleQueued(events_, [this](const EventQueue::Event& event) { Handle(event); });
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (!runs_[i].ended) Finish(i, RunStatus::Interrupted, {}, {});
  }
}

void SeveralUpdates::End() {
  for (Run& run : runs_) run.update->Shutdown();
}

bool SeveralUpdates::done() const {
  return std::all_of(runs_.begin(), runs_.end(), [](const Run& run) { return run.ended; });
}

SeveralUpdates::Blocks SeveralUpdates::blocks() const {
  Blocks blocks;
  for (const Run& run : runs_) {
    blocks.position += run.update->position();
    blocks.total += run.update->total();
  }
  return blocks;
}

void SeveralUpdates::Tell(std::size_t index, Run& run) {
  if (const std::optional<std::uint32_t> block = run.update->UntoldBlock())
    listener_.Progress(index, *block, run.update->total());
}

void SeveralUpdates::Finish(std::size_t index, RunStatus status, std::string version,
                            std::string reason) {
  Run& run = runs_[index];
  if (run.ended) return;
  run.ended = true;
  Tell(index, run);
  DeviceEnd end;
  end.status = status;
  end.started = run.started;
  end.digest = run.update->digest();
  end.seconds = std::chrono::duration<double>(clock_() - run.begun).count();
  end.version = std::move(version);
  end.reason = std::move(reason);
  listener_.Ended(index, end);
}

}  // namespace tzv
