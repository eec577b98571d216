// tzv-flash's command line read, with the operator's interrupt watched from
// the start, so that a signal at any moment (during a long look at the image,
// while --help waits for its reader) ends the run with its status. What the
// command line alone answers (a usage error, --help, --version) is answered
// here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_output.h"
#include "update/event_queue.h"
#include "cli/flash_command.h"

namespace tzv::cli {

class CommandLine {
 public:
  CommandLine(const std::vector<std::string>& args, const Console& console);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // The exit status when the command line alone ends the run (its output
  // written), or none when the options ask for a run.
  std::optional<int> Answered();

  // With a run only.
  const CliOptions& options() const { return *parsed_.options; }

  ConsoleOutput& output() { return output_; }
  EventQueue& events() { return events_; }
  const std::atomic<bool>& interrupted() const { return interrupted_; }
  const std::atomic<std::int64_t>& interruptedAt() const { return interruptedAt_; }

 private:
  std::shared_ptr<void> Watch(const Console& console);

  EventQueue events_;
  std::atomic<bool> interrupted_{false};
  std::atomic<std::int64_t> interruptedAt_{0};
  // Released after everything that starts a thread (those start with the
  // signals blocked): with the command line, at the very end of the run.
  std::shared_ptr<void> watch_;
  const ParseResult parsed_;
  ConsoleOutput output_;
};

}  // namespace tzv::cli
