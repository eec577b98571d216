// What every update the fuzz targets drive must show, however the device
// answered: the update ends, every log line is one whole line, the outcome
// line is the last and comes once, and the progress bar stays within its
// range. When it reports success, the device has received exactly the
// image, padded with erased flash.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "update/update_owner.h"

namespace tzv::fuzz {

// The byte at `offset` of the fuzz targets' images.
inline std::uint8_t ImageByte(std::size_t offset) {
  return static_cast<std::uint8_t>(offset * 13 + 5);
}

// The reply a device that follows the conversation gives to `command`.
inline std::uint8_t RightAnswer(std::uint8_t command) {
  switch (command) {
    case CmdVersion:
      return ReplyVersion;
    case CmdStart:
      return ReplySelect;
    case CmdSelectLoader:
    case CmdSelectApp:
      return ReplyLength;
    default:
      return ReplyData;
  }
}

class CheckingOwner : public UpdateOwner {
 public:
  explicit CheckingOwner(std::string image) : image_(std::move(image)) {}

  void AppendLog(std::string text) override {
    std::lock_guard lock(mutex_);
    // Nothing is written to the log after the outcome.
    TZV_FUZZ_CHECK(!ended_);
    // One whole line each: whatever the device sends cannot end a line early
    // or start one of its own.
    TZV_FUZZ_CHECK(text.size() >= 2 && text.find_first_of("\r\n") == text.size() - 2 &&
                   text.compare(text.size() - 2, 2, "\r\n") == 0);
    lines_.push_back(std::move(text));
  }
  std::string ImagePath() override { return image_; }
  void SetProgressRange(std::uint32_t low, std::uint32_t high) override {
    std::lock_guard lock(mutex_);
    TZV_FUZZ_CHECK(low == 0);
    high_ = high;
  }
  void SetProgressPos(std::uint32_t position) override {
    std::lock_guard lock(mutex_);
    TZV_FUZZ_CHECK(high_.has_value() && position <= *high_);
  }
  void VersionAnswered(std::string text) override {
    std::lock_guard lock(mutex_);
    TZV_FUZZ_CHECK(!ended_);
    versions_.push_back(std::move(text));
  }
  void UpdateEnded(UpdateTarget, UpdateOutcome outcome) override {
    {
      std::lock_guard lock(mutex_);
      TZV_FUZZ_CHECK(!ended_);
      ended_ = true;
      outcome_ = outcome;
    }
    changed_.notify_all();
  }

  UpdateOutcome WaitForEnd() {
    std::unique_lock lock(mutex_);
    // Every wait of the update is bounded; this one is the hang detector.
    TZV_FUZZ_CHECK(changed_.wait_for(lock, std::chrono::seconds(60), [this] { return ended_; }));
    return outcome_;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> Versions() {
    std::lock_guard lock(mutex_);
    return versions_;
  }

 private:
  const std::string image_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> versions_;
  std::optional<std::uint32_t> high_;
  bool ended_ = false;
  UpdateOutcome outcome_ = UpdateOutcome::Success;
};

// The checks once the update ended with `outcome`; `received` is every report
// the device got, `length` the image's.
template <typename Reports>
void CheckUpdateRun(CheckingOwner& owner, UpdateOutcome outcome, const Reports& received,
                    std::size_t length) {
  const std::vector<std::string> lines = owner.Lines();
  // TZV_FUZZ_SHOW=1 prints each run's log, to see where an input leads.
  if (std::getenv("TZV_FUZZ_SHOW")) {
    for (const std::string& line : lines) std::fputs(line.c_str(), stderr);
    std::fputs("--\n", stderr);
  }
  const auto isOutcome = [](const std::string& line) {
    return line == log_line::kSuccess || line == log_line::kAbort;
  };
  TZV_FUZZ_CHECK(!lines.empty());
  TZV_FUZZ_CHECK(std::count_if(lines.begin(), lines.end(), isOutcome) == 1);
  TZV_FUZZ_CHECK(isOutcome(lines.back()));
  TZV_FUZZ_CHECK((outcome == UpdateOutcome::Success) == (lines.back() == log_line::kSuccess));
  TZV_FUZZ_CHECK(owner.Versions().empty());
  if (outcome != UpdateOutcome::Success) return;
  std::vector<std::uint8_t> sent;
  bool lengthSent = false;
  for (const OutReport& report : received) {
    if (report[kCodeOffset] == CmdLength) lengthSent = true;
    if (report[kCodeOffset] == CmdData) {
      sent.insert(sent.end(), report.begin() + kPayloadOffset, report.end());
    }
  }
  std::vector<std::uint8_t> expected(length);
  for (std::size_t i = 0; i < length; ++i) expected[i] = ImageByte(i);
  expected.resize(BlockCountFor(length) * kBlockSize, 0xFF);
  TZV_FUZZ_CHECK(lengthSent);
  TZV_FUZZ_CHECK(sent == expected);
}

// The checks once a version question ended with `outcome`: the device was
// asked once, and nothing else; a success has the one text, with no line of
// its own; anything else has no text, and at most the line that says why.
template <typename Reports>
void CheckVersionQuestion(CheckingOwner& owner, UpdateOutcome outcome, const Reports& received) {
  const std::vector<std::string> lines = owner.Lines();
  const std::vector<std::string> versions = owner.Versions();
  TZV_FUZZ_CHECK(received.size() <= 1);
  for (const OutReport& report : received) TZV_FUZZ_CHECK(report[kCodeOffset] == CmdVersion);
  if (outcome == UpdateOutcome::Success) {
    TZV_FUZZ_CHECK(received.size() == 1 && versions.size() == 1 && lines.empty());
    TZV_FUZZ_CHECK(versions.front().find_first_of("\r\n") == std::string::npos);
  } else {
    TZV_FUZZ_CHECK(versions.empty() && lines.size() <= 1);
  }
}

}  // namespace tzv::fuzz
