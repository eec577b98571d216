// Writes the committed recordings again: make_recordings FOLDER. Each run of
// fixture_runs.h on the virtual device with --record, and one session whose
// device leaves during an update and comes back. A recording made on a real
// device, in recordings/guest, comes from record_on_hardware.sh, which
// takes the runs from --list and their images from --image.
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/flash_command.h"
#include "cli/posix.h"
#include "cli/run_recorder.h"
#include "fixture_runs.h"
#include "link/link_events.h"
#include "shipped_platform.h"
#include "sim/virtual_device.h"
#include "update/update_session.h"
#include "update_rig.h"

namespace {

using namespace tzv;

// An owner that puts the session's log and outcomes into the recording.
class RecordedOwner : public UpdateOwner {
 public:
  RecordedOwner(cli::RunRecorder& recorder, std::string path, std::string image)
      : recorder_(recorder), path_(std::move(path)), image_(std::move(image)) {}

  void AppendLog(std::string text) override {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find("\r\n", start);
      recorder_.Log(path_, text.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }
  std::string ImagePath() override { return image_; }
  void SetProgressRange(std::uint32_t, std::uint32_t) override {}
  void SetProgressPos(std::uint32_t) override {}
  void UpdateEnded(UpdateTarget, UpdateOutcome outcome) override {
    const cli::RunStatus status = cli::StatusOf(outcome);
    recorder_.Outcome(path_, cli::StatusName(status), cli::ExitFor(status));
    std::lock_guard lock(mutex_);
    ++ended_;
    endedChanged_.notify_all();
  }
  bool WaitForEnd(int count) {
    std::unique_lock lock(mutex_);
    return endedChanged_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_ >= count; });
  }

 private:
  cli::RunRecorder& recorder_;
  const std::string path_;
  const std::string image_;
  std::mutex mutex_;
  std::condition_variable endedChanged_;
  int ended_ = 0;
};

// The virtual device, unplugged at first and plugged in a little later, as
// the hardware backend of a run that waits for it.
class ReturningDevice : public HidBackend {
 public:
  ReturningDevice() {
    device_.Unplug();
    plugger_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      device_.Plug();
    });
  }
  ~ReturningDevice() override { plugger_.join(); }
  std::vector<HidDeviceInfo> Enumerate() override { return device_.Enumerate(); }
  OpenResult Open(const std::string& path) override { return device_.Open(path); }
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override {
    return device_.StartMonitor(std::move(sink));
  }

 private:
  VirtualDevice device_;
  std::thread plugger_;
};

bool RecordReturnAfterUnplug(const std::filesystem::path& folder, const std::string& image) {
  const std::string file =
      (folder / (std::string(testing::kReturnAfterUnplug) + ".jsonl")).string();
  std::string error;
  std::unique_ptr<cli::RecordFile> out = cli::OpenRecordFile(file, error);
  if (!out) {
    std::cerr << file << ": " << error << '\n';
    return false;
  }
  cli::RunRecorder recorder(std::move(out), "make_recordings", "app");
  auto owned = std::make_unique<VirtualDevice>();
  VirtualDevice& device = *owned;
  ObservedBackend observed(std::move(owned));
  observed.AddListener(recorder.Listener());
  recorder.SetClock([&observed] { return observed.SinceStart(); });
  RecordedOwner owner(recorder, kVirtualDevicePath, image);
  {
    UpdateSession session(observed, owner);
    session.Start([&session](DeviceNotice notice) {
      session.link.HandleDeviceChange(notice.eventType, &notice);
    });
    // Pulled out after the length and two data chunks...
    if (session.engine.StartUpdate(TargetApp) != UpdateEngine::StartResult::Started) return false;
    device.WaitForReports(5, std::chrono::seconds(10));
    device.Unplug();
    if (!owner.WaitForEnd(1)) return false;
    // ...plugged in again: the link opens it, and the next update succeeds.
    device.Plug();
    if (!session.link.connected()) return false;
    if (session.engine.StartUpdate(TargetApp) != UpdateEngine::StartResult::Started) return false;
    if (!owner.WaitForEnd(2)) return false;
  }
  recorder.End(0);
  return recorder.Finish(std::chrono::seconds(5)).empty();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--list") {
    // For record_on_hardware.sh: "NAME BYTES OPTION..." a line.
    for (const testing::FixtureRun& run : testing::FixtureRuns()) {
      std::cout << run.name << ' ' << run.imageBytes;
      for (const std::string& option : run.options) std::cout << ' ' << option;
      std::cout << '\n';
    }
    return 0;
  }
  if (args.size() == 3 && args[0] == "--image") {
    // The tests' image of BYTES bytes at FILE.
    testing::TempDir dir;
    std::filesystem::copy_file(dir.WriteImage("image.bin", std::stoul(args[1])), args[2],
                               std::filesystem::copy_options::overwrite_existing);
    return 0;
  }
  if (args.size() != 1) {
    std::cerr << "usage: make_recordings FOLDER | --list | --image BYTES FILE\n";
    return 2;
  }
  const std::filesystem::path folder = args[0];
  testing::TempDir images;
  int failures = 0;
  for (const testing::FixtureRun& run : testing::FixtureRuns()) {
    const std::string image = images.WriteImage(run.name + ".bin", run.imageBytes);
    std::vector<std::string> flashArgs;
    if (!run.returnsDuringWait) flashArgs.push_back("--simulate");
    for (const std::string& option : run.options)
      flashArgs.push_back(option == testing::kImageArgument ? image : option);
    flashArgs.push_back("--record");
    flashArgs.push_back((folder / (run.name + ".jsonl")).string());
    std::cout << "== " << run.name << '\n';
    cli::RunCommandLine(flashArgs, testing::ShippedPlatform(std::cout, std::cerr),
                        [&run]() -> std::unique_ptr<HidBackend> {
                          if (!run.returnsDuringWait) return nullptr;
                          return std::make_unique<ReturningDevice>();
                        });
  }
  std::cout << "== " << testing::kReturnAfterUnplug << '\n';
  if (!RecordReturnAfterUnplug(
          folder, images.WriteImage("return.bin", testing::kReturnAfterUnplugImageBytes))) {
    std::cerr << "the session with a return after unplug did not go as planned\n";
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
