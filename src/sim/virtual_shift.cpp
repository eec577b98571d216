#include "sim/virtual_shift.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "sim/virtual_device.h"

namespace tzv {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kNoResult = std::numeric_limits<std::size_t>::max();

std::string Numbered(const char* prefix, int digits, std::uint32_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%0*u", prefix, digits, number);
  return text;
}

}  // namespace

std::string ShiftSerial(std::uint32_t board) {
  return Numbered("SIM-S", 5, board);
}
std::string PresentSerial(std::uint32_t board) {
  return Numbered("SIM-P", 4, board);
}
std::string SwappedInSerial(std::uint32_t board) {
  return Numbered("SIM-W", 5, board);
}

VirtualDeviceOptions BehavingBoard(const VirtualDeviceOptions& options) {
  VirtualDeviceOptions board;
  board.identity = options.identity;
  board.versionText = options.versionText;
  board.capacity = options.capacity;
  board.replyDelay = options.replyDelay;
  board.keep = options.keep;
  return board;
}

struct VirtualShift::Core : std::enable_shared_from_this<Core> {
  // One plug of one board: a new device node each time.
  struct Board {
    HidDeviceInfo info;
    std::uint32_t shiftBoard = 0;  // k for board k of the shift; 0 for the others
    bool counted = false;          // one of the shift's boards (not present at start)
    bool faulty = false;           // this plug makes the faults
    std::size_t result = kNoResult;
    Clock::time_point plugged;
    std::unique_ptr<VirtualDevice> device;
    // When the last report came, in Clock ticks; written under the device's lock.
    std::shared_ptr<std::atomic<Clock::rep>> lastReport;
    bool completed = false;  // under Core::mutex
  };

  // A board to plug back into its port after its fault took it away.
  struct Replug {
    std::string serial;
    std::uint32_t shiftBoard = 0;
    std::size_t result = kNoResult;
  };

  struct Port {
    std::string name;
    bool scheduled = false;  // one of the shift's ports
    std::shared_ptr<Board> board;
    bool finished = false;  // the board plugged in is done with
    // When finished: the number of its replies up to its last answer, and
    // when that answer was given.
    std::uint64_t lastAnswer = 0;
    Clock::time_point finishedAt;
    Clock::time_point due = Clock::time_point::max();
    std::uint32_t nextBoard = 0;  // the next board of the shift for this port
    std::optional<Replug> replug;
  };

  // What the scheduling thread does without the lock, in order.
  struct Action {
    enum Kind { Pull, Arrive } kind = Arrive;
    std::shared_ptr<Board> board;
    bool last = true;  // a pull for good, not to be plugged back
  };

  explicit Core(VirtualShiftOptions o) : options(std::move(o)) {
    const std::uint32_t ports = std::max<std::uint32_t>(options.ports, 1);
    for (std::uint32_t p = 1; p <= ports; ++p) {
      Port& port = ports_.emplace_back();
      port.name = "sim-" + std::to_string(p);
      port.scheduled = true;
      port.nextBoard = p;
    }
    shiftPorts_ = ports;
    remaining_ = options.boards;
  }

  // Made after the Core is owned by a shared_ptr: boards hold a weak one.
  void PlugPresentAtStart() {
    std::lock_guard lock(mutex);
    const std::uint32_t ports = static_cast<std::uint32_t>(ports_.size());
    for (std::uint32_t i = 1; i <= options.presentAtStart; ++i) {
      Port& port = ports_.emplace_back();
      port.name = "sim-" + std::to_string(ports + i);
      port.board = MakeBoard(port, PresentSerial(i), 0, false, kNoResult, false);
      if (options.keepBoardResults) results_[port.board->result].presentAtStart = true;
    }
  }

  void Run() {
    std::unique_lock lock(mutex);
    while (!stopping_) {
      const Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      for (Port& port : ports_) {
        if (port.due <= now) Look(port, now);
        next = std::min(next, port.due);
      }
      if (!actions_.empty()) {
        Action action = std::move(actions_.front());
        actions_.pop_front();
        lock.unlock();
        ImageDigest received;
        if (action.kind == Action::Pull) {
          // No report reaches the board after this: what it holds is final.
          action.board->device->Unplug();
          received = action.board->device->ReceivedImageDigest();
          if (options.pulled && action.board->counted)
            options.pulled(action.board->info.serialNumber, action.board->device->ReceivedImage());
          Notify(kDeviceRemoveComplete, action.board->info.path);
        } else {
          Notify(kDeviceArrival, action.board->info.path);
        }
        lock.lock();
        if (action.kind == Action::Pull) Pulled(*action.board, action.last, std::move(received));
        continue;
      }
      if (begun_ && remaining_ == 0 && !over_) {
        over_ = true;
        overChanged.notify_all();
        lock.unlock();
        {
          std::lock_guard listening(listenerMutex);
          if (overListener) overListener();
        }
        lock.lock();
        continue;
      }
      if (next == Clock::time_point::max()) {
        wake.wait(lock);
      } else {
        wake.wait_until(lock, next);
      }
    }
  }

  // The scheduler's look at a port whose time has come; under the lock.
  void Look(Port& port, Clock::time_point now) {
    port.due = Clock::time_point::max();
    if (!port.scheduled) return;
    if (port.board) {
      if (port.finished && port.board->device->RepliesConsumed() < port.lastAnswer &&
          now < port.finishedAt + options.idle) {
        // The tool has not read the board's last answer yet (a loaded
        // machine can hold its reader back past the dwell): the operator
        // waits for "Update Success." before pulling it. A tool that never
        // reads leaves the board as an idle one would.
        port.due = now + std::max<Clock::duration>(options.dwell, std::chrono::milliseconds(1));
        return;
      }
      if (!port.finished) {
        const Clock::time_point last =
            std::max(port.board->plugged,
                     Clock::time_point(Clock::duration(port.board->lastReport->load())));
        if (last + options.idle > now) {
          port.due = last + options.idle;
          return;
        }
      }
      Detach(port, true, now);
      return;
    }
    if (port.replug) {
      const Replug replug = *std::exchange(port.replug, std::nullopt);
      port.board = MakeBoard(port, replug.serial, replug.shiftBoard, false, replug.result, true);
    } else if (port.nextBoard >= 1 && port.nextBoard <= options.boards) {
      const std::uint32_t k = port.nextBoard;
      port.nextBoard += shiftPorts_;
      const std::string serial = options.serialPrefix.empty()
                                     ? ShiftSerial(k)
                                     : Numbered(options.serialPrefix.c_str(), 5, k);
      port.board = MakeBoard(port, serial, k, k == options.faultyBoard, kNoResult, true);
    } else {
      return;
    }
    port.due = now + options.idle;
    actions_.push_back({Action::Arrive, port.board, true});
  }

  // The port's board goes; the next one comes after the gap. Under the lock.
  void Detach(Port& port, bool last, Clock::time_point now) {
    actions_.push_back({Action::Pull, std::move(port.board), last});
    port.board = nullptr;
    port.finished = false;
    port.due = now + options.gap;
    wake.notify_all();
  }

  std::shared_ptr<Board> MakeBoard(Port& port, std::string serial, std::uint32_t shiftBoard,
                                   bool faulty, std::size_t result, bool counted) {
    auto board = std::make_shared<Board>();
    VirtualDeviceOptions device = faulty ? options.faults : options.board;
    device.identity.path = "virtual:shift-" + std::to_string(++plugs_);
    device.identity.serialNumber = serial;
    device.identity.port = port.name;
    board->info = device.identity;
    board->shiftBoard = shiftBoard;
    board->counted = counted;
    board->faulty = faulty;
    board->plugged = Clock::now();
    board->lastReport = std::make_shared<std::atomic<Clock::rep>>(0);
    board->device = std::make_unique<VirtualDevice>(
        std::move(device), [core = weak_from_this(), path = board->info.path,
                            lastReport = board->lastReport](const DeviceResponse& response) {
          lastReport->store(Clock::now().time_since_epoch().count());
          if (!response.rejected && !response.lastChunkAnswered && !response.leave) return;
          if (const std::shared_ptr<Core> shift = core.lock()) shift->Heard(path, response);
        });
    if (options.keepBoardResults) {
      if (result == kNoResult) {
        result = results_.size();
        results_.push_back({serial, port.name, 0, false, true, {}, false});
      }
      ++results_[result].plugs;
      results_[result].present = true;
    }
    board->result = result;
    if (counted) ++tallyPlugs_;
    return board;
  }

  // A board finished, or left by its fault; under the board's lock.
  void Heard(const std::string& path, const DeviceResponse& response) {
    std::lock_guard lock(mutex);
    const auto port = std::find_if(ports_.begin(), ports_.end(), [&](const Port& p) {
      return p.board && p.board->info.path == path;
    });
    if (port == ports_.end()) return;
    const Clock::time_point now = Clock::now();
    if (response.lastChunkAnswered) port->board->completed = true;
    if (response.leave) {
      if (port->board->faulty) {
        port->replug =
            Replug{port->board->info.serialNumber, port->board->shiftBoard, port->board->result};
      }
      Detach(*port, !port->replug, now);
      return;
    }
    if (!port->finished && port->scheduled) {
      port->finished = true;
      // The last answer is still on its way (the boards' reply delay): the
      // operator pulls a board once the tool has heard it, not before.
      port->due = now + options.board.replyDelay + options.dwell;
      port->lastAnswer = port->board->device->RepliesQueued();
      port->finishedAt = now;
      wake.notify_all();
    }
  }

  // The pulled board is gone for the tool; under the lock.
  void Pulled(const Board& board, bool last, ImageDigest received) {
    if (board.result != kNoResult) {
      ShiftBoardResult& result = results_[board.result];
      result.present = false;
      result.completed = board.completed;
      result.received = received;
    }
    if (!last || !board.counted) return;
    ++tallyPulled_;
    if (board.completed) {
      ++tallyCompleted_;
      const auto same = std::find_if(completedImages_.begin(), completedImages_.end(),
                                     [&](const auto& entry) { return entry.first == received; });
      if (same == completedImages_.end()) {
        completedImages_.emplace_back(std::move(received), 1);
      } else {
        ++same->second;
      }
    }
    --remaining_;
  }

  OpenResult Open(const std::string& path) {
    std::shared_ptr<Board> board;
    bool swap = false;
    {
      std::lock_guard lock(mutex);
      for (const Port& port : ports_) {
        if (port.board && port.board->info.path == path) board = port.board;
      }
      if (!board) return {nullptr, "No such device"};
      if (options.swappedBoard != 0 && board->shiftBoard == options.swappedBoard &&
          board->counted && !swapped_) {
        swapped_ = true;
        swap = true;
      }
    }
    OpenResult opened = board->device->Open(path);
    if (!swap || !opened.connection) return opened;
    // The board leaves under the tool's hands: its connection is dead before
    // the tool has it, and the other board is on the port as Open returns.
    board->device->Unplug();
    std::lock_guard lock(mutex);
    const auto port =
        std::find_if(ports_.begin(), ports_.end(), [&](const Port& p) { return p.board == board; });
    if (port == ports_.end()) return opened;  // pulled meanwhile
    const Clock::time_point now = Clock::now();
    Detach(*port, true, now);
    port->board = MakeBoard(*port, SwappedInSerial(++swappedIn_), 0, false, kNoResult, true);
    port->due = now + options.idle;
    ++remaining_;
    actions_.push_back({Action::Arrive, port->board, true});
    return opened;
  }

  std::vector<HidDeviceInfo> Enumerate() {
    std::lock_guard lock(mutex);
    std::vector<HidDeviceInfo> present;
    for (const Port& port : ports_) {
      if (port.board) present.push_back(port.board->info);
    }
    return present;
  }

  void Begin() {
    std::lock_guard lock(mutex);
    if (begun_) return;
    begun_ = true;
    const Clock::time_point now = Clock::now();
    for (Port& port : ports_) {
      if (port.scheduled) port.due = now;
    }
    wake.notify_all();
  }

  void Stop() {
    std::lock_guard lock(mutex);
    stopping_ = true;
    wake.notify_all();
  }

  void Notify(std::uint32_t eventType, const std::string& path) {
    std::lock_guard lock(sinksMutex);
    for (const auto& entry : sinks)
      entry.second(DeviceNotice{eventType, kDevTypeDeviceInterface, path});
  }

  ShiftTally Tally() {
    std::lock_guard lock(mutex);
    return {tallyPulled_, tallyPlugs_, tallyCompleted_, completedImages_};
  }

  std::vector<ShiftBoardResult> Results() {
    std::vector<ShiftBoardResult> results;
    std::vector<std::shared_ptr<Board>> live;
    {
      std::lock_guard lock(mutex);
      results = results_;
      for (const Port& port : ports_) {
        if (port.board && port.board->result != kNoResult) {
          live.push_back(port.board);
          results[port.board->result].completed = port.board->completed;
        }
      }
    }
    // Outside the lock: the devices' locks come before it.
    for (const std::shared_ptr<Board>& board : live) {
      results[board->result].received = board->device->ReceivedImageDigest();
    }
    return results;
  }

  const VirtualShiftOptions options;

  mutable std::mutex mutex;
  std::condition_variable wake;  // the scheduler: something is due sooner
  mutable std::condition_variable overChanged;

  // Held while notices are delivered, apart from `mutex`: the sinks call
  // into the links, which enumerate.
  std::mutex sinksMutex;
  std::uint64_t nextSink = 0;
  std::vector<std::pair<std::uint64_t, NoticeSink>> sinks;

  // Held while the over listener runs, so that once it is replaced the old
  // one is not running.
  std::mutex listenerMutex;
  std::function<void()> overListener;  // under listenerMutex

  // Under mutex:
  std::vector<Port> ports_;
  std::deque<Action> actions_;
  std::vector<ShiftBoardResult> results_;
  std::vector<std::pair<ImageDigest, std::uint64_t>> completedImages_;
  std::uint64_t plugs_ = 0;
  std::uint64_t remaining_ = 0;  // boards of the shift not yet pulled for good
  std::uint64_t tallyPulled_ = 0;
  std::uint64_t tallyPlugs_ = 0;
  std::uint64_t tallyCompleted_ = 0;
  std::uint32_t shiftPorts_ = 1;
  std::uint32_t swappedIn_ = 0;
  bool swapped_ = false;
  bool begun_ = false;
  bool over_ = false;
  bool stopping_ = false;
};

namespace {

class ShiftMonitor : public DeviceMonitor {
 public:
  ShiftMonitor(std::shared_ptr<VirtualShift::Core> core, std::uint64_t id)
      : core_(std::move(core)), id_(id) {}
  ~ShiftMonitor() override {
    std::lock_guard lock(core_->sinksMutex);
    std::erase_if(core_->sinks, [this](const auto& entry) { return entry.first == id_; });
  }

 private:
  const std::shared_ptr<VirtualShift::Core> core_;
  const std::uint64_t id_;
};

}  // namespace

VirtualShift::VirtualShift(VirtualShiftOptions options)
    : core_(std::make_shared<Core>(std::move(options))) {
  core_->PlugPresentAtStart();
  scheduler_ = std::thread([core = core_.get()] { core->Run(); });
}

VirtualShift::~VirtualShift() {
  core_->Stop();
  scheduler_.join();
}

std::vector<HidDeviceInfo> VirtualShift::Enumerate() {
  return core_->Enumerate();
}

OpenResult VirtualShift::Open(const std::string& path) {
  return core_->Open(path);
}

std::unique_ptr<DeviceMonitor> VirtualShift::StartMonitor(NoticeSink sink) {
  std::lock_guard lock(core_->sinksMutex);
  const std::uint64_t id = core_->nextSink++;
  core_->sinks.emplace_back(id, std::move(sink));
  return std::make_unique<ShiftMonitor>(core_, id);
}

std::optional<bool> VirtualShift::HasPort(const std::string& port) const {
  std::lock_guard lock(core_->mutex);
  return std::any_of(core_->ports_.begin(), core_->ports_.end(),
                     [&](const Core::Port& p) { return p.name == port; });
}

void VirtualShift::SetOverListener(std::function<void()> listener) {
  std::lock_guard lock(core_->listenerMutex);
  core_->overListener = std::move(listener);
}

void VirtualShift::Begin() {
  core_->Begin();
}

bool VirtualShift::WaitUntilOver(std::chrono::milliseconds limit) const {
  std::unique_lock lock(core_->mutex);
  return core_->overChanged.wait_for(lock, limit, [this] { return core_->over_; });
}

bool VirtualShift::over() const {
  std::lock_guard lock(core_->mutex);
  return core_->over_;
}

ShiftTally VirtualShift::Tally() const {
  return core_->Tally();
}

std::vector<ShiftBoardResult> VirtualShift::Results() const {
  return core_->Results();
}

}  // namespace tzv
