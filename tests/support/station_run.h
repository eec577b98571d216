// tzv-flash --station run inside a test on a thread of its own, with a
// thread-safe view of what it prints and keeps: its records in memory, or in
// the --log file as the program keeps it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/flash_command.h"
#include "cli/image_check.h"
#include "station/attempt_log_file.h"

namespace tzv::testing {

// Keeps every record, or refuses them once told to.
class RecordsKept : public station::AttemptSink {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<station::AttemptRecord> records;
    bool refuse = false;
  };
  explicit RecordsKept(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool Record(const station::AttemptRecord& record, std::string& error) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->refuse) {
      error = "No space left on device";
      return false;
    }
    shared_->records.push_back(record);
    return true;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// The hardware backend handed to the run, which the test keeps: a bench of
// boards it plugs in and pulls out while the station runs.
class BackendView : public HidBackend {
 public:
  explicit BackendView(HidBackend& backend) : backend_(backend) {}
  std::vector<HidDeviceInfo> Enumerate() override { return backend_.Enumerate(); }
  OpenResult Open(const std::string& path) override { return backend_.Open(path); }
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override {
    return backend_.StartMonitor(std::move(sink));
  }

 private:
  HidBackend& backend_;
};

struct StationSetup {
  // The hardware backend; none: the run finds no device there (--simulate).
  HidBackend* hardware = nullptr;
  // Where the records go: the --log file itself (read it back), or memory
  // (records()); `logOpens` false: the --log file cannot be opened.
  bool logFile = false;
  bool logOpens = true;
  // Standard error is a terminal of 80 columns and 24 rows.
  bool terminal = false;
  // The host's name in the records; the system's when empty.
  std::string hostName;
};

class StationRun {
 public:
  StationRun(std::vector<std::string> args, StationSetup setup)
      : kept_(std::make_shared<RecordsKept::Shared>()),
        journal_(std::make_shared<RecordsKept::Shared>()) {
    thread_ = std::thread([this, setup = std::move(setup), args = std::move(args)] {
      cli::PlatformHooks platform{
          .out = out_,
          .err = err_,
          .errIsTerminal = setup.terminal,
          .watchInterrupts =
              [this](std::function<void()> onInterrupt) {
                std::lock_guard lock(mutex_);
                onInterrupt_ = std::move(onInterrupt);
                return std::shared_ptr<void>(nullptr, [this](void*) {
                  std::lock_guard releaseLock(mutex_);
                  onInterrupt_ = nullptr;
                });
              },
          .checkImage = [](const std::string& path,
                           const cli::Interruption* stop) { return cli::CheckImage(path, stop); },
      };
      if (!setup.logOpens) {
        platform.openAttemptLog = [](const std::string&, std::string& error) {
          error = "Permission denied";
          return std::unique_ptr<station::AttemptSink>();
        };
      } else if (setup.logFile) {
        platform.openAttemptLog = [](const std::string& path, std::string& error) {
          return std::unique_ptr<station::AttemptSink>(station::AttemptLogFile::Open(path, error));
        };
      } else {
        platform.openAttemptLog = [kept = kept_](const std::string&, std::string&) {
          return std::make_unique<RecordsKept>(kept);
        };
      }
      platform.openJournal = [journal = journal_](const std::string&, std::string&) {
        return std::make_unique<RecordsKept>(journal);
      };
      if (!setup.hostName.empty()) {
        platform.hostName = [name = setup.hostName] { return name; };
      }
      if (setup.terminal) {
        platform.terminalColumns = [] { return std::size_t{80}; };
        platform.terminalRows = [] { return std::size_t{24}; };
      }
      HidBackend* hardware = setup.hardware;
      status_ = cli::RunCommandLine(args, platform, [hardware]() -> std::unique_ptr<HidBackend> {
        if (!hardware) return nullptr;
        return std::make_unique<BackendView>(*hardware);
      });
      done_.store(true);
    });
  }
  StationRun(const StationRun&) = delete;
  StationRun& operator=(const StationRun&) = delete;
  ~StationRun() {
    if (thread_.joinable()) {
      Interrupt();
      thread_.join();
    }
  }

  // The operator's interrupt, once the run watches for it.
  void Interrupt() {
    using namespace std::chrono_literals;
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (onInterrupt_) {
          onInterrupt_();
          return;
        }
      }
      if (done_.load()) return;
      std::this_thread::sleep_for(2ms);
    }
  }

  int Wait() {
    thread_.join();
    return status_;
  }
  bool done() const { return done_.load(); }
  // Only once the run has ended.
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

  std::vector<station::AttemptRecord> records() {
    std::lock_guard lock(kept_->mutex);
    return kept_->records;
  }
  std::vector<station::AttemptRecord> journal() {
    std::lock_guard lock(journal_->mutex);
    return journal_->records;
  }
  // Waits until `count` attempts are kept in memory.
  bool WaitRecords(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (records().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void RefuseRecords() {
    std::lock_guard lock(kept_->mutex);
    kept_->refuse = true;
  }

 private:
  std::ostringstream out_;
  std::ostringstream err_;
  std::shared_ptr<RecordsKept::Shared> kept_;
  std::shared_ptr<RecordsKept::Shared> journal_;
  std::mutex mutex_;
  std::function<void()> onInterrupt_;
  std::atomic<bool> done_{false};
  int status_ = -1;
  std::thread thread_;
};

}  // namespace tzv::testing
