/*
 * Writes log text to one stream and keeps a progress bar as the last thing on another. The methods
 * that touch the bar or the outcome take one mutex, and the Locked helpers rely on their caller
 * holding it. A log line clears the bar, prints, then draws the bar again below.
 */
#include "cli/console_owner.h"

#include "cli/progress_bar.h"

namespace tzv::cli {

std::string ToTerminalLines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a '\r' only directly before '\n': "a\r\nb" becomes "a\nb", while a lone or final '\r'
    // stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

ConsoleOwner::ConsoleOwner(std::ostream& out, std::ostream& err, bool showProgress,
                           std::string imagePath, std::function<void()> onEnded)
    : out_(out),
      err_(err),
      showProgress_(showProgress),
      imagePath_(std::move(imagePath)),
      onEnded_(std::move(onEnded)) {}

void ConsoleOwner::AppendLog(std::string text) {
  std::lock_guard lock(mutex_);
  ClearBarLocked();
  out_ << ToTerminalLines(text);
  out_.flush();  // a script watching the output sees each line as it happens
  DrawBarLocked();
}

void ConsoleOwner::SetProgressRange(std::uint32_t, std::uint32_t high) {
  std::lock_guard lock(mutex_);
  total_ = high;
  position_ = 0;
}

void ConsoleOwner::SetProgressPos(std::uint32_t position) {
  std::lock_guard lock(mutex_);
  position_ = position;
  if (position == 0) {
    // The bar goes back to 0 when the update succeeds: it has done its job.
    ClearBarLocked();
    return;
  }
  DrawBarLocked();
}

void ConsoleOwner::UpdateEnded(UpdateTarget, UpdateOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    ClearBarLocked();
    position_ = 0;
    outcome_ = outcome;
  }
  // Runs after the lock is released: a callback that calls outcome() takes the same non-recursive
  // mutex and would otherwise deadlock.
  if (onEnded_) onEnded_();
}

std::optional<UpdateOutcome> ConsoleOwner::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

void ConsoleOwner::ClearBarLocked() {
  if (!barShown_) return;
  err_ << "\r\033[K";
  err_.flush();
  barShown_ = false;
}

void ConsoleOwner::DrawBarLocked() {
  // Position 0 means no bar, so a log line after UpdateEnded does not bring it back.
  if (!showProgress_ || position_ == 0) return;
  err_ << '\r' << ProgressLine(position_, total_);
  err_.flush();
  barShown_ = true;
}

}  // namespace tzv::cli
