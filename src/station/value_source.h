// Where a station's per-board values come from: the lines of a values file,
// or a counter. Each value goes to one board only: its taking is marked in
// a file of marks (the values file's FILE.used, the counter's LOG.counter)
// before the board sees a command, and stations that share the marks take
// turns under its lock. A board with a USB serial that comes back gets the
// value it had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "station/marks_file.h"
#include "station/patch_values.h"

namespace tzv::station {

class ValueSource {
 public:
  enum class Taken {
    Value,   // `value` is the board's
    UsedUp,  // no value is left
    Failed,  // the marks could not be read or written: no value may be used
  };

  // Value i (from 1) is line i of `lines` (ParseValueLines).
  static std::unique_ptr<ValueSource> FromList(std::vector<std::string> lines, bool asText,
                                               std::unique_ptr<MarksFile> marks);
  // Values start, start + 1, ... up to the form's limit.
  static std::unique_ptr<ValueSource> Counter(CounterForm form, std::uint64_t start,
                                              std::size_t width, std::unique_ptr<MarksFile> marks);

  // The bytes every value has.
  std::size_t width() const { return width_; }

  // The value of the board with `serial` (empty: it has none, and gets a
  // new one each time): the one it had, or the next not taken, marked taken
  // on the disk before this returns. `error` says why with Failed.
  Taken Take(const std::string& serial, PatchValue& value, std::string& error);

  // How many boards are remembered by serial: the last ones, so that a long
  // shift costs no more memory than a short one.
  static constexpr std::size_t kSerialsKept = 1024;

 private:
  ValueSource() = default;
  PatchValue ValueOf(std::uint64_t index) const;
  // What the marks appended since the last look say: taken numbers, serials.
  void Learn(std::string_view appended);
  void Remember(const std::string& serial, std::uint64_t index);

  std::unique_ptr<MarksFile> marks_;
  std::vector<std::string> lines_;  // a list's; empty for a counter
  bool asText_ = false;
  bool counter_ = false;
  CounterForm form_ = CounterForm::Decimal;
  std::size_t width_ = 0;
  std::uint64_t first_ = 1;
  std::uint64_t last_ = 0;  // the highest value there is
  std::uint64_t next_ = 1;  // the lowest not taken
  std::string partial_;     // the marks' last bytes after their last line end
  bool torn_ = false;       // `partial_` is a mark cut short, its value passed by
  std::unordered_map<std::string, std::uint64_t> bySerial_;
  std::deque<std::string> serialOrder_;  // oldest first
};

// A serial as one word of a mark: "-" for none, bytes that are no plain
// printable ASCII (and '%', '-' alone) as %XX.
std::string MarkWord(const std::string& serial);

}  // namespace tzv::station
