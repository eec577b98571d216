#include "station/shift_tally.h"

#include <cstdio>

namespace tzv::station {
namespace {

std::optional<double> Percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return std::nullopt;
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::optional<double> TallyFigures::PassYield() const {
  return Percent(passed, passed + failed);
}

std::optional<double> TallyFigures::FirstPassYield() const {
  return Percent(firstPassed, firstJudged);
}

std::uint64_t& ShiftTally::Bucket(Verdict verdict) {
  switch (verdict) {
    case Verdict::Passed:
      return figures_.passed;
    case Verdict::Failed:
      return figures_.failed;
    case Verdict::Interrupted:
      break;
  }
  return figures_.interrupted;
}

void ShiftTally::Count(const std::string& boardKey, Verdict verdict) {
  ++figures_.attempts;
  const auto known = standing_.find(boardKey);
  if (known != standing_.end()) {
    --Bucket(known->second);
    known->second = verdict;
    ++Bucket(verdict);
    return;
  }
  if (order_.size() >= capacity_) {
    standing_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(boardKey);
  standing_.emplace(boardKey, verdict);
  ++figures_.boards;
  ++Bucket(verdict);
  if (verdict != Verdict::Interrupted) {
    ++figures_.firstJudged;
    if (verdict == Verdict::Passed) ++figures_.firstPassed;
  }
}

std::string DescribeTally(const TallyFigures& figures) {
  std::string text =
      "passed " + std::to_string(figures.passed) + ", failed " + std::to_string(figures.failed);
  if (figures.interrupted > 0) text += ", interrupted " + std::to_string(figures.interrupted);
  if (const std::optional<double> yield = figures.PassYield())
    text += ", yield " + OneDecimal(*yield) + "%";
  if (const std::optional<double> first = figures.FirstPassYield())
    text += ", first pass " + OneDecimal(*first) + "%";
  if (figures.attempts > 0)
    text += ", " + std::to_string(figures.attempts) +
            (figures.attempts == 1 ? " attempt" : " attempts");
  return text;
}

}  // namespace tzv::station
