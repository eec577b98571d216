#include "station/value_source.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace tzv::station {
namespace {

// A mark: "NUMBER SERIAL VALUE\n". Only its number and serial are read back;
// the value is there for the eye.
bool ParseMark(std::string_view line, std::uint64_t& number, std::string& serialWord) {
  const std::size_t space = line.find(' ');
  const std::string_view digits = line.substr(0, space);
  if (digits.empty() || digits.size() > 19 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  number = 0;
  for (const char c : digits) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  serialWord.clear();
  if (space != std::string_view::npos) {
    const std::string_view rest = line.substr(space + 1);
    serialWord = std::string(rest.substr(0, rest.find(' ')));
  }
  return true;
}

}  // namespace

std::string MarkWord(const std::string& serial) {
  if (serial.empty()) return "-";
  std::string word;
  for (const char c : serial) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '%') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      word += escaped;
    } else {
      word += c;
    }
  }
  return word == "-" ? "%2D" : word;
}

std::unique_ptr<ValueSource> ValueSource::FromList(std::vector<std::string> lines, bool asText,
                                                   std::unique_ptr<MarksFile> marks) {
  std::unique_ptr<ValueSource> source(new ValueSource());
  source->marks_ = std::move(marks);
  source->asText_ = asText;
  source->width_ = lines.empty() ? 0 : ListValue(lines.front(), asText).bytes.size();
  source->first_ = 1;
  source->next_ = 1;
  source->last_ = lines.size();
  source->lines_ = std::move(lines);
  return source;
}

std::unique_ptr<ValueSource> ValueSource::Counter(CounterForm form, std::uint64_t start,
                                                  std::size_t width,
                                                  std::unique_ptr<MarksFile> marks) {
  std::unique_ptr<ValueSource> source(new ValueSource());
  source->marks_ = std::move(marks);
  source->counter_ = true;
  source->form_ = form;
  source->width_ = CounterValue(form, 0, width).bytes.size();
  source->first_ = start;
  source->next_ = start;
  source->last_ = CounterLimit(form, width);
  return source;
}

PatchValue ValueSource::ValueOf(std::uint64_t index) const {
  if (counter_) return CounterValue(form_, index, width_);
  return ListValue(lines_[static_cast<std::size_t>(index - 1)], asText_);
}

void ValueSource::Remember(const std::string& serial, std::uint64_t index) {
  if (serial.empty()) return;
  const auto [found, added] = bySerial_.emplace(serial, index);
  if (!added) {
    found->second = index;
    return;
  }
  serialOrder_.push_back(serial);
  if (serialOrder_.size() > kSerialsKept) {
    bySerial_.erase(serialOrder_.front());
    serialOrder_.pop_front();
  }
}

void ValueSource::Learn(std::string_view appended) {
  std::string bytes = std::exchange(partial_, std::string());
  bytes.append(appended);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) break;
    std::uint64_t number = 0;
    std::string word;
    if (ParseMark(std::string_view(bytes).substr(start, end - start), number, word)) {
      if (number >= next_ && number < std::numeric_limits<std::uint64_t>::max()) next_ = number + 1;
      if (word != "-") Remember(word, number);
    }
    start = end + 1;
  }
  partial_ = bytes.substr(start);
  // Read under the lock, the marks end mid-line only where a station stopped
  // while it wrote one: that line's value is passed by, once.
  if (partial_.empty()) {
    torn_ = false;
  } else if (!torn_) {
    torn_ = true;
    ++next_;
  }
}

ValueSource::Taken ValueSource::Take(const std::string& serial, PatchValue& value,
                                     std::string& error) {
  Taken taken = Taken::Failed;
  std::uint64_t index = 0;
  const std::string word = MarkWord(serial);
  const bool marked = marks_->Append(
      [&](std::string_view appended) -> std::string {
        Learn(appended);
        if (!serial.empty()) {
          const auto found = bySerial_.find(word);
          if (found != bySerial_.end()) {
            index = found->second;
            taken = Taken::Value;
            return "";
          }
        }
        if (next_ > last_ || next_ < first_) {
          taken = Taken::UsedUp;
          return "";
        }
        index = next_;
        taken = Taken::Value;
        // A mark cut short is ended first: this one stands on its own line.
        std::string line = partial_.empty() ? "" : "\n";
        partial_.clear();
        torn_ = false;
        line += std::to_string(index) + ' ' + word + ' ' + MarkWord(ValueOf(index).text) + '\n';
        return line;
      },
      error);
  if (!marked) return Taken::Failed;
  if (taken != Taken::Value) return taken;
  if (index >= next_) next_ = index + 1;
  Remember(word, index);
  value = ValueOf(index);
  return Taken::Value;
}

}  // namespace tzv::station
