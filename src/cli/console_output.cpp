#include "cli/console_output.h"

#include <cerrno>
#include <cstring>

namespace tzv::cli {

std::string ToTerminalLines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

ConsoleOutput::ConsoleOutput(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void ConsoleOutput::Out(const std::string& text) {
  {
    std::lock_guard lock(errMutex_);
    ClearBarLocked();
    if (outFailed_) return;
  }
  errno = 0;
  out_ << text;
  out_.flush();  // a script watching the output sees each line as it happens
  if (out_) return;
  const int error = errno;
  std::lock_guard lock(errMutex_);
  outFailed_ = true;
  err_ << "tzv-flash: cannot write to standard output"
       << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
  err_.flush();
}

void ConsoleOutput::Err(const std::string& text) {
  std::lock_guard lock(errMutex_);
  ClearBarLocked();
  err_ << text;
  err_.flush();
}

void ConsoleOutput::Bar(const std::string& line) {
  std::lock_guard lock(errMutex_);
  if (line.empty()) {
    ClearBarLocked();
    return;
  }
  // Back to the start of the line, the bar, and the rest of the line erased.
  err_ << '\r' << line << "\033[K";
  err_.flush();
  barShown_ = true;
}

void ConsoleOutput::ClearBar() {
  std::lock_guard lock(errMutex_);
  ClearBarLocked();
}

bool ConsoleOutput::outFailed() const {
  std::lock_guard lock(errMutex_);
  return outFailed_;
}

void ConsoleOutput::ClearBarLocked() {
  if (!barShown_) return;
  err_ << "\r\033[K";
  err_.flush();
  barShown_ = false;
}

}  // namespace tzv::cli
