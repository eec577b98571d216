#include "cli/command_line.h"

#include <chrono>

namespace tzv::cli {

CommandLine::CommandLine(const std::vector<std::string>& args, const Console& console)
    : watch_(Watch(console)),
      parsed_(ParseCommandLine(args)),
      output_(console.out, console.err, &interrupted_, &interruptedAt_) {}

std::shared_ptr<void> CommandLine::Watch(const Console& console) {
  if (!console.watchInterrupts) return nullptr;
  return console.watchInterrupts([this] {
    std::int64_t none = 0;
    interruptedAt_.compare_exchange_strong(
        none, std::chrono::steady_clock::now().time_since_epoch().count());
    interrupted_.store(true);
    events_.PostInterrupt();
  });
}

std::optional<int> CommandLine::Answered() {
  if (!parsed_.options) {
    output_.Err("tzv-flash: " + parsed_.error + "\nTry 'tzv-flash --help' for more information.\n");
    return kExitUsage;
  }
  const CliOptions& options = *parsed_.options;
  if (options.mode == Mode::Help || options.mode == Mode::Version) {
    output_.Out(options.mode == Mode::Help ? UsageText()
                                           : std::string("tzv-flash ") + TZV_VERSION + '\n');
    // Unprinted (a stalled reader, then an interrupt), it is no success.
    const bool written = output_.Flush();
    return !written || output_.outFailed() ? kExitUpdateFailed : kExitSuccess;
  }
  return std::nullopt;
}

}  // namespace tzv::cli
