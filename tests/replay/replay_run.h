// tzv-flash --simulate --replay run inside the test, on the committed
// recordings or on files made from them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/flash_command.h"
#include "json_lines.h"
#include "shipped_platform.h"

namespace tzv::testing {

// The recordings of the real USB HID stack in the test guest, and those of
// the virtual device.
inline constexpr const char* kGuest = "guest";
inline constexpr const char* kVirtual = "virtual";

inline std::string Fixture(const std::string& name, const char* made = kGuest) {
  return std::string(TZV_RECORDINGS) + "/" + made + "/" + name + ".jsonl";
}

struct Replayed {
  int status;
  std::string out;
  std::string err;
};

inline Replayed Replay(const std::string& recording, std::vector<std::string> options) {
  std::vector<std::string> args = {"--simulate", "--replay", recording};
  args.insert(args.end(), options.begin(), options.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status =
      cli::RunCommandLine(args, testing::ShippedPlatform(out, err), [] { return nullptr; });
  return {status, out.str(), err.str()};
}

// The "result" lines of a --json run's output, parsed: what they say counts,
// not the order of their fields. A line that is no JSON fails the test.
inline std::vector<Json> Results(const std::string& out) {
  return Events(out, "result");
}

// Whether a result line of `out` has this status and exit status.
inline bool HasResult(const std::string& out, const std::string& status, int exit) {
  return AnyWith(Results(out), {{"status", status}, {"exit", exit}});
}

}  // namespace tzv::testing
