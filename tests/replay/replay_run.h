// tzv-flash --simulate --replay run inside the test, on the committed
// recordings or on files made from them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/flash_command.h"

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
      cli::RunCommandLine(args, cli::Console{out, err, false, {}, {}, {}}, [] { return nullptr; });
  return {status, out.str(), err.str()};
}

}  // namespace tzv::testing
