// What the log tests read back: a file's lines, each parsed whole.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "station/attempt_record.h"

namespace tzv::station::testing {

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of its own for one test, removed with it.
class LogFolder {
 public:
  LogFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() / ("tzv-station-" + std::string(test->name()) +
                                                      "-" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~LogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "W" and 3 as "W3": built by appending, as GCC 12 warns falsely of
// overlapping copies in "W" + std::to_string(3).
inline std::string Numbered(std::string prefix, std::uint64_t number) {
  prefix.append(std::to_string(number));
  return prefix;
}

// A record that tells its writer and its number apart: serial "W<writer>",
// attempt <number>, and a reason whose length varies from a few bytes to
// several KiB, so that lines cross the pages of the file.
inline AttemptRecord NumberedRecord(int writer, int number) {
  AttemptRecord record;
  record.utcTime = "2026-12-17T02:36:06.123Z";
  record.host = "station";
  record.port = Numbered("1-", writer);
  record.serial = Numbered("W", writer);
  record.status = "write-failed";
  const std::size_t length = static_cast<std::size_t>((number * 7919 + writer * 104729) % 9000);
  record.reason = std::string(length, static_cast<char>('a' + writer % 26));
  record.attempt = static_cast<std::uint32_t>(number);
  return record;
}

// Checks that `text` is exactly `writers` x `perWriter` whole lines of
// NumberedRecord, each writer's in its own order.
inline void ExpectWholeNumberedLines(const std::string& text, int writers, int perWriter) {
  std::map<std::string, int> next;
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception&) {
      ADD_FAILURE() << "line " << count << " is not whole: " << line.substr(0, 120);
      return;
    }
    const std::string serial = parsed["serial"];
    const int writer = std::stoi(serial.substr(1));
    const int number = parsed["attempt"];
    ASSERT_EQ(number, ++next[serial]) << "writer " << serial << " out of order";
    ASSERT_EQ(parsed["reason"], NumberedRecord(writer, number).reason);
  }
  EXPECT_EQ(count, writers * perWriter);
  EXPECT_EQ(next.size(), static_cast<std::size_t>(writers));
  EXPECT_EQ(text.empty() ? '\n' : text.back(), '\n');
}

}  // namespace tzv::station::testing
