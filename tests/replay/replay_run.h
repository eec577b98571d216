// tzv-flash --simulate --replay run inside the test, on the committed
// recordings or on files made from them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/flash_command.h"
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
inline std::vector<nlohmann::json> Results(const std::string& out) {
  std::vector<nlohmann::json> results;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded()) {
      ADD_FAILURE() << "not a JSON line: " << line;
    } else if (event.value("event", "") == "result") {
      results.push_back(event);
    }
  }
  return results;
}

// Whether a result line of `out` has this status and exit status.
inline bool HasResult(const std::string& out, const std::string& status, int exit) {
  const std::vector<nlohmann::json> results = Results(out);
  return std::any_of(results.begin(), results.end(), [&](const nlohmann::json& result) {
    return result.value("status", "") == status && result.value("exit", -1) == exit;
  });
}

}  // namespace tzv::testing
