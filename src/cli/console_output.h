// Everything tzv-flash prints: lines on standard output, notes and the
// progress bar on standard error. The bar is cleared before any other output.
// A standard output that is closed or fails (a full disk, a reader that went
// away) is reported once on standard error and stops nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace tzv::cli {

class ConsoleOutput {
 public:
  ConsoleOutput(std::ostream& out, std::ostream& err);

  // Standard output; from the main thread only.
  void Out(const std::string& text);
  // Standard error; from any thread.
  void Err(const std::string& text);
  // Draws `line` as the bar (an empty line clears it); from the main thread.
  void Bar(const std::string& line);
  void ClearBar();

  // True once a write to standard output failed.
  bool outFailed() const;

 private:
  void ClearBarLocked();

  std::ostream& out_;
  std::ostream& err_;
  mutable std::mutex errMutex_;  // standard error and the bar's state
  bool barShown_ = false;
  bool outFailed_ = false;  // main thread only; read under errMutex_ too
};

// Log text as terminal lines: each "\r\n" becomes a line end.
std::string ToTerminalLines(const std::string& text);

}  // namespace tzv::cli
