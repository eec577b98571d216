// The owner of an update on a terminal: log lines on standard output, the
// progress bar on standard error (only when that is a terminal).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "update/update_owner.h"

namespace tzv::cli {

class ConsoleOwner : public UpdateOwner {
 public:
  ConsoleOwner(std::ostream& out, std::ostream& err, bool showProgress, std::string imagePath,
               std::function<void()> onEnded);

  void AppendLog(std::string text) override;
  std::string ImagePath() override { return imagePath_; }
  void SetProgressRange(std::uint32_t low, std::uint32_t high) override;
  void SetProgressPos(std::uint32_t position) override;
  void UpdateEnded(UpdateTarget target, UpdateOutcome outcome) override;

  // The outcome, once the update has ended; nothing while it runs.
  std::optional<UpdateOutcome> outcome() const;

 private:
  void ClearBarLocked();
  void DrawBarLocked();

  std::ostream& out_;
  std::ostream& err_;
  const bool showProgress_;
  const std::string imagePath_;
  const std::function<void()> onEnded_;

  mutable std::mutex mutex_;
  std::uint32_t total_ = 0;
  std::uint32_t position_ = 0;
  bool barShown_ = false;
  std::optional<UpdateOutcome> outcome_;
};

// Log text as terminal lines: each "\r\n" becomes a line end.
std::string ToTerminalLines(const std::string& text);

}  // namespace tzv::cli
