#include "sim/replay_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "protocol/byte_text.h"
#include "protocol/update_protocol.h"
#include "sim/in_process_transport.h"

namespace tzv {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = RecordedEvent::Kind;

// How long a removal or return waits for the tool to read the reports the
// device sent before it: the order the recording shows.
constexpr auto kDrainWait = std::chrono::seconds(1);

bool IsWire(Kind kind) {
  return kind == Kind::Open || kind == Kind::OpenFailed || kind == Kind::Out ||
         kind == Kind::WriteFailed || kind == Kind::WriteTimedOut || kind == Kind::In ||
         kind == Kind::ReadLost || kind == Kind::Removed || kind == Kind::Arrived;
}

// What the tool does and the device answers on its own time.
bool IsToolStep(Kind kind) {
  return kind == Kind::Open || kind == Kind::OpenFailed || kind == Kind::Out;
}

const char* CommandName(std::uint8_t code) {
  switch (code) {
    case CmdVersion:
      return "CmdVersion";
    case CmdStart:
      return "CmdStart";
    case CmdSelectLoader:
      return "CmdSelectLoader";
    case CmdSelectApp:
      return "CmdSelectApp";
    case CmdLength:
      return "CmdLength";
    case CmdData:
      return "CmdData";
    default:
      return nullptr;
  }
}

std::string DescribeReport(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  if (bytes.size() > kCodeOffset) {
    const char* name = CommandName(bytes[kCodeOffset]);
    char code[8];
    std::snprintf(code, sizeof code, "0x%02x", bytes[kCodeOffset]);
    text = name ? name : std::string("command ") + code;
    text += ", ";
  }
  return text + std::to_string(bytes.size()) + " bytes: " + SpacedHex(bytes);
}

std::string DescribeStep(const RecordedEvent& step) {
  switch (step.kind) {
    case Kind::Out:
      return "a report (" + DescribeReport(step.bytes) + ")";
    case Kind::Open:
    case Kind::OpenFailed:
      return "the device to be opened";
    default:
      return std::string(1, '"').append(RecordedEventName(step.kind)) + '"';
  }
}

// Why two reports differ, in the order the tool would care: the command, the
// length, the first byte apart.
std::string Difference(const std::vector<std::uint8_t>& expected,
                       const std::vector<std::uint8_t>& came) {
  if (expected.size() > kCodeOffset && came.size() > kCodeOffset &&
      expected[kCodeOffset] != came[kCodeOffset])
    return "another command";
  if (expected.size() != came.size()) return "another length";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != came[i]) return "other data bytes, from byte " + std::to_string(i);
  }
  return "the same report";
}

}  // namespace

struct ReplayDevice::State final : InProcessDevice {
  // The device's own steps after one step of the tool, due at their
  // recorded distance from it.
  struct Batch {
    std::size_t from;  // the next one to apply
    std::size_t to;
    Clock::time_point base;    // when the tool took its step
    std::int64_t takenMicros;  // ... and when it was recorded
  };

  struct Track {
    std::string path;
    std::vector<const RecordedEvent*> steps;  // the device's wire events, in order
    std::size_t next = 0;                     // the next step the tool takes
    bool readLost = false;
    // Released and not yet applied, oldest first; the first of them is on
    // the timeline, so that it holds one entry a device whatever the
    // recording's length.
    std::deque<Batch> batches;
    const RecordedEvent* outcome = nullptr;  // the last one
    // The recording stops before the device's part did: the run was cut
    // short (no outcome, no "end") or interrupted. After its last step the
    // device's answer is unknown, not silence.
    bool openEnded = false;
    std::optional<std::string> departure;
  };

  struct Action {
    std::size_t track;
    const RecordedEvent* event;
  };

  State(Recording r, std::string n, double s)
      : recording(std::move(r)), name(std::move(n)), speed(s) {}

  const Recording recording;
  const std::string name;
  const double speed;

  // One port for each track, at the same index; its lock guards all below.
  InProcessTransport transport{*this};
  std::vector<Track> tracks;
  std::vector<HidDeviceInfo> identities;  // in the recorded order
  std::multimap<Clock::time_point, Action> timeline;
  const RecordedEvent* end = nullptr;  // the run's exit status, when the file has it
  std::size_t lastLine = 1;
  std::optional<std::string> firstDeparture;
  bool stopping = false;

  // By path: a hostile file may name a great many devices.
  std::map<std::string, std::size_t, std::less<>> trackIndex;
  std::map<std::string, std::size_t, std::less<>> identityIndex;

  void Build() {
    const auto trackOf = [this](const std::string& path) -> Track& {
      const auto [entry, added] = trackIndex.emplace(path, tracks.size());
      if (added) {
        tracks.push_back(Track{});
        tracks.back().path = path;
        transport.AddPort(path, true);
      }
      return tracks[entry->second];
    };
    for (const RecordedEvent& event : recording.events) {
      if (event.kind == Kind::Device) {
        trackOf(event.path);
        const auto [entry, added] = identityIndex.emplace(event.path, identities.size());
        if (added) {
          identities.push_back(event.identity);
        } else {
          identities[entry->second] = event.identity;
        }
      } else if (IsWire(event.kind)) {
        Track& track = trackOf(event.path);
        // A device first seen arriving was not there at the start.
        if (track.steps.empty() && event.kind == Kind::Arrived) transport.Leave(IndexOf(track));
        track.steps.push_back(&event);
      } else if (event.kind == Kind::Outcome && !event.path.empty()) {
        trackOf(event.path).outcome = &event;
      } else if (event.kind == Kind::End) {
        end = &event;
      }
      lastLine = event.line;
    }
    for (Track& track : tracks) {
      track.openEnded = track.outcome ? track.outcome->text == "interrupted" : end == nullptr;
    }
  }

  // "FILE ends after line N": where the recording of `track` stops, at the
  // line that says the run was interrupted or at the file's last.
  std::string EndOf(const Track& track) const {
    const std::size_t line = track.openEnded && track.outcome ? track.outcome->line : lastLine;
    return name + " ends after line " + std::to_string(line);
  }

  // The tool waits for what the recording of `track` no longer holds.
  bool Exhausted(const Track& track) const {
    return track.openEnded && track.next >= track.steps.size() && track.batches.empty();
  }

  std::size_t IndexOf(const Track& track) const {
    return static_cast<std::size_t>(&track - tracks.data());
  }

  Track* Find(const std::string& path) {
    const auto found = trackIndex.find(path);
    return found == trackIndex.end() ? nullptr : &tracks[found->second];
  }

  Clock::duration Scaled(std::int64_t micros) const {
    if (speed <= 0 || micros <= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::micro>(static_cast<double>(micros) / speed));
  }

  // After the tool's step at `taken`: the device's own steps up to the next
  // step of the tool are due, each at its recorded distance, in turn.
  void Release(std::size_t index, const RecordedEvent& taken) { Release(index, taken.micros); }
  void Release(std::size_t index, std::int64_t takenMicros) {
    Track& track = tracks[index];
    const std::size_t from = track.next;
    while (track.next < track.steps.size() && !IsToolStep(track.steps[track.next]->kind))
      ++track.next;
    if (from != track.next) {
      track.batches.push_back(Batch{from, track.next, Clock::now(), takenMicros});
      if (track.batches.size() == 1) Schedule(index);
    }
    transport.changed.notify_all();
  }

  // Puts the device's next released step on the timeline. With no delays, a
  // report with nothing before it goes to the device's queue at once.
  void Schedule(std::size_t index) {
    Track& track = tracks[index];
    while (!track.batches.empty()) {
      Batch& batch = track.batches.front();
      if (batch.from == batch.to) {
        track.batches.pop_front();
        continue;
      }
      const RecordedEvent* step = track.steps[batch.from];
      // The write's own result, given by Write.
      if (step->kind == Kind::WriteFailed || step->kind == Kind::WriteTimedOut) {
        ++batch.from;
        continue;
      }
      if (step->kind == Kind::In && speed <= 0) {
        transport.Queue(index, step->bytes, Clock::time_point{});
        ++batch.from;
        continue;
      }
      timeline.emplace(batch.base + Scaled(step->micros - batch.takenMicros), Action{index, step});
      return;
    }
  }

  void Depart(Track& track, std::string what) {
    if (track.departure) return;
    track.departure = std::move(what);
    if (!firstDeparture) firstDeparture = track.departure;
    transport.changed.notify_all();
  }

  // "FILE line N: "
  std::string At(const RecordedEvent& event) const {
    return name + " line " + std::to_string(event.line) + ": ";
  }

  // The timeline's thread: applies each device step when it is due.
  void Run() {
    std::unique_lock lock(transport.mutex);
    while (!stopping) {
      if (timeline.empty()) {
        transport.changed.wait(lock);
        continue;
      }
      const auto first = timeline.begin();
      if (first->first > Clock::now()) {
        transport.changed.wait_until(lock, first->first);
        continue;
      }
      const Action action = first->second;
      Track& track = tracks[action.track];
      const Kind kind = action.event->kind;
      if (kind != Kind::In && transport.Connections(action.track) > 0 &&
          transport.HasReports(action.track)) {
        // The reports before a removal are read before it, as they were.
        const Clock::time_point limit = first->first + kDrainWait;
        if (Clock::now() < limit) {
          transport.changed.wait_until(lock, limit);
          continue;
        }
      }
      timeline.erase(first);
      ++track.batches.front().from;  // the step on the timeline is its first
      switch (kind) {
        case Kind::In:
          transport.Queue(action.track, action.event->bytes, Clock::time_point{});
          break;
        case Kind::ReadLost:
          track.readLost = true;
          break;
        case Kind::Removed:
        case Kind::Arrived: {
          const bool arrived = kind == Kind::Arrived;
          if (arrived ? !transport.Arrive(action.track) : !transport.Leave(action.track)) break;
          transport.DropReports(action.track);
          track.readLost = false;
          lock.unlock();
          transport.Notify(arrived ? kDeviceArrival : kDeviceRemoveComplete, action.track);
          lock.lock();
          break;
        }
        default:
          break;
      }
      // After the step: a removal empties the queue of what came before it.
      Schedule(action.track);
      transport.changed.notify_all();
    }
  }

  // The tool's report on `index`: taken when it is the one the recording
  // holds next; the write's own result follows it there.
  WriteAnswer Take(std::size_t index, const OutReport& report) override {
    Track& track = tracks[index];
    if (track.departure) return {WriteStatus::Failed};
    const std::vector<std::uint8_t> came(report.begin(), report.end());
    const RecordedEvent* step = track.next < track.steps.size() ? track.steps[track.next] : nullptr;
    if (!step && track.openEnded) {
      Depart(track, EndOf(track));
      return {WriteStatus::Failed};
    }
    if (!step || step->kind != Kind::Out) {
      Depart(track, (step ? At(*step) + "expected " + DescribeStep(*step)
                          : name + ": the recording of " + track.path + " ended") +
                        ", the tool sent a report (" + DescribeReport(came) + ")");
      return {WriteStatus::Failed};
    }
    if (step->bytes != came) {
      Depart(track, At(*step) + "expected " + DescribeStep(*step) + ", the tool sent " +
                        Difference(step->bytes, came) + " (" + DescribeReport(came) + ")");
      return {WriteStatus::Failed};
    }
    ++track.next;
    WriteStatus status = WriteStatus::Done;
    if (track.next < track.steps.size()) {
      const Kind after = track.steps[track.next]->kind;
      if (after == Kind::WriteFailed) status = WriteStatus::Failed;
      if (after == Kind::WriteTimedOut) status = WriteStatus::TimedOut;
    }
    Release(index, *step);
    return {status};
  }

  bool ReadEnds(std::size_t index) override {
    Track& track = tracks[index];
    if (track.readLost) return true;
    if (Exhausted(track)) {
      // Nothing more will come: the run ends now, not at its reply timeout.
      Depart(track, EndOf(track));
      return true;
    }
    return false;
  }
};

namespace {

// The transport, keeping the whole replay state alive with it.
std::shared_ptr<InProcessTransport> TransportOf(const std::shared_ptr<ReplayDevice::State>& state) {
  return {state, &state->transport};
}

}  // namespace

ReplayDevice::ReplayDevice(Recording recording, std::string name, double speed)
    : state_(std::make_shared<State>(std::move(recording), std::move(name), speed)) {
  state_->Build();
  // What a device does before the tool first opens it: arrive (a --wait run).
  for (std::size_t i = 0; i < state_->tracks.size(); ++i) state_->Release(i, 0);
  timeline_ = std::thread([state = state_] { state->Run(); });
}

ReplayDevice::~ReplayDevice() {
  {
    std::lock_guard lock(state_->transport.mutex);
    state_->stopping = true;
    state_->transport.changed.notify_all();
  }
  timeline_.join();
}

std::vector<HidDeviceInfo> ReplayDevice::Enumerate() {
  std::lock_guard lock(state_->transport.mutex);
  std::vector<HidDeviceInfo> present;
  for (const HidDeviceInfo& identity : state_->identities) {
    const State::Track* track = state_->Find(identity.path);
    if (track && state_->transport.Present(state_->IndexOf(*track))) present.push_back(identity);
  }
  return present;
}

std::optional<bool> ReplayDevice::HasPort(const std::string& port) const {
  if (port.empty()) return false;
  std::lock_guard lock(state_->transport.mutex);
  return std::any_of(state_->identities.begin(), state_->identities.end(),
                     [&](const HidDeviceInfo& identity) { return identity.port == port; });
}

OpenResult ReplayDevice::Open(const std::string& path) {
  std::lock_guard lock(state_->transport.mutex);
  State::Track* track = state_->Find(path);
  if (!track || !state_->transport.Present(state_->IndexOf(*track)))
    return {nullptr, "No such device"};
  const std::size_t index = state_->IndexOf(*track);
  const RecordedEvent* step =
      track->next < track->steps.size() ? track->steps[track->next] : nullptr;
  if (track->departure) return {nullptr, "the replay departed from the recording"};
  if (!step && track->openEnded) {
    state_->Depart(*track, state_->EndOf(*track));
    return {nullptr, "the replay departed from the recording"};
  }
  if (!step || (step->kind != Kind::Open && step->kind != Kind::OpenFailed)) {
    state_->Depart(*track, (step ? state_->At(*step) + "expected " + DescribeStep(*step)
                                 : state_->name + ": the recording of " + path + " ended") +
                               ", the tool opened the device");
    return {nullptr, "the replay departed from the recording"};
  }
  ++track->next;
  state_->Release(index, *step);
  if (step->kind == Kind::OpenFailed) return {nullptr, step->text, step->busy};
  track->readLost = false;
  return {InProcessTransport::Connect(TransportOf(state_), index), {}};
}

std::unique_ptr<DeviceMonitor> ReplayDevice::StartMonitor(NoticeSink sink) {
  return InProcessTransport::StartMonitor(TransportOf(state_), std::move(sink));
}

std::optional<std::string> ReplayDevice::Departure(const std::string& path, std::string_view status,
                                                   std::optional<int> exitStatus) const {
  std::lock_guard lock(state_->transport.mutex);
  const State::Track* track = state_->Find(path);
  if (!track) return std::nullopt;
  if (track->departure) return track->departure;
  for (std::size_t i = track->next; i < track->steps.size(); ++i) {
    const RecordedEvent& step = *track->steps[i];
    if (IsToolStep(step.kind)) {
      return state_->At(step) + "expected " + DescribeStep(step) + ", the run on " + path +
             " ended before it";
    }
  }
  // An interrupted run has no outcome to compare; a run that goes on after
  // the interruption departs where it waits for more.
  const RecordedEvent* outcome = track->outcome;
  if (!outcome || outcome->text == "interrupted") return std::nullopt;
  if (outcome->text != status) {
    return state_->At(*outcome) + "the recorded run ended \"" + outcome->text + "\", the run on " +
           path + " ended \"" + std::string(status) + "\"";
  }
  if (exitStatus && *exitStatus != outcome->exitStatus) {
    return state_->At(*outcome) + "the recorded run ended \"" + outcome->text + "\" with exit " +
           std::to_string(outcome->exitStatus) + ", the run on " + path + " with exit " +
           std::to_string(*exitStatus);
  }
  return std::nullopt;
}

std::optional<std::string> ReplayDevice::RunDeparture(int exitStatus) const {
  std::lock_guard lock(state_->transport.mutex);
  if (state_->firstDeparture) return state_->firstDeparture;
  for (const State::Track& track : state_->tracks) {
    for (std::size_t i = track.next; i < track.steps.size(); ++i) {
      const RecordedEvent& step = *track.steps[i];
      if (IsToolStep(step.kind)) {
        return state_->At(step) + "expected " + DescribeStep(step) + " on " + track.path +
               ", the run ended before it";
      }
    }
  }
  const RecordedEvent* end = state_->end;
  if (!end) return state_->name + " ends after line " + std::to_string(state_->lastLine);
  if (end->exitStatus != exitStatus) {
    return state_->At(*end) + "the recorded run ended with exit " +
           std::to_string(end->exitStatus) + ", this run with exit " + std::to_string(exitStatus);
  }
  return std::nullopt;
}

std::optional<std::string> ReplayDevice::FirstDeparture() const {
  std::lock_guard lock(state_->transport.mutex);
  return state_->firstDeparture;
}

}  // namespace tzv
