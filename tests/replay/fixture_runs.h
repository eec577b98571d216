// The committed recordings and the tzv-flash runs that made them: each run on
// the real USB HID stack of the test guest (recordings/guest/NAME.jsonl,
// record_on_hardware.sh) and on the virtual device (recordings/virtual/,
// make_recordings); the replay tests run each again on its recordings. The image is TempDir::WriteImage's pattern of the length given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tzv::testing {

struct FixtureRun {
  std::string name;
  // The options of the recorded run, with the virtual device's faults; the
  // replay leaves out those that begin with --sim- (and their values).
  std::vector<std::string> options;
  std::size_t imageBytes;
  // Recorded on a device that is plugged in while tzv-flash waits for it,
  // after its removal during an earlier update.
  bool returnsDuringWait = false;
};

// The image's place in `options`.
inline constexpr const char* kImageArgument = "IMAGE";

inline const std::vector<FixtureRun>& FixtureRuns() {
  static const std::vector<FixtureRun> runs = {
      {"app-success", {"--app", kImageArgument}, 700},
      {"loader-success", {"--loader", kImageArgument}, 700},
      {"reject-data", {"--app", kImageArgument, "--sim-reject", "data:5"}, 700},
      {"reject-length", {"--app", kImageArgument, "--sim-capacity", "512"}, 700},
      {"unplug", {"--app", kImageArgument, "--sim-unplug-after", "3"}, 700},
      {"silence", {"--app", kImageArgument, "--sim-silent-after", "2", "--timeout", "0.3"}, 700},
      {"noise", {"--loader", kImageArgument, "--sim-noise"}, 300},
      {"two-boards", {"--app", kImageArgument, "--sim-devices", "2", "--all"}, 700},
      {"info", {"--info"}, 0},
      {"return-during-wait", {"--app", kImageArgument, "--wait", "30"}, 700, true},
  };
  return runs;
}

// The options of the replay: the recorded ones without the virtual device's.
inline std::vector<std::string> ReplayOptions(const FixtureRun& run, const std::string& image) {
  std::vector<std::string> options;
  for (std::size_t i = 0; i < run.options.size(); ++i) {
    const std::string& option = run.options[i];
    if (option.rfind("--sim-", 0) == 0) {
      if (option != "--sim-noise") ++i;  // its value
      continue;
    }
    options.push_back(option == kImageArgument ? image : option);
  }
  return options;
}

// The session that records a device which leaves during an update and comes
// back, and a second update that succeeds on it.
inline constexpr const char* kReturnAfterUnplug = "return-after-unplug";
inline constexpr std::size_t kReturnAfterUnplugImageBytes = 700;

}  // namespace tzv::testing
