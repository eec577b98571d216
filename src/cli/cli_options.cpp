#include "cli/cli_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace tzv::cli {
namespace {

std::optional<std::uint64_t> ParseCount(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// Seconds, whole or decimal (0.5), as milliseconds.
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds > 1e9) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParseResult Run() {
    while (index_ < args_.size()) {
      std::string arg = args_[index_++];
      std::optional<std::string> inlineValue;
      if (arg.rfind("--", 0) == 0) {
        const auto equals = arg.find('=');
        if (equals != std::string::npos) {
          inlineValue = arg.substr(equals + 1);
          arg.resize(equals);
        }
      }
      if (!Option(arg, inlineValue)) return {std::nullopt, error_};
    }
    return Finish();
  }

 private:
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  std::optional<std::string> Value(const std::string& name,
                                   std::optional<std::string>& inlineValue) {
    if (inlineValue) return std::exchange(inlineValue, std::nullopt);
    if (index_ >= args_.size()) {
      Fail(name + " needs a value");
      return std::nullopt;
    }
    return args_[index_++];
  }

  std::optional<std::uint32_t> Count(const std::string& name,
                                     std::optional<std::string>& inlineValue) {
    const std::optional<std::string> text = Value(name, inlineValue);
    if (!text) return std::nullopt;
    const std::optional<std::uint64_t> value = ParseCount(*text);
    if (!value || *value == 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
      Fail(name + ": not a count: " + *text);
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
  }

  bool Image(UpdateTarget target, const std::string& name,
             std::optional<std::string>& inlineValue) {
    if (options_.target != TargetNone) return Fail("give one of --app and --loader, once");
    const std::optional<std::string> path = Value(name, inlineValue);
    if (!path) return false;
    options_.target = target;
    options_.image = *path;
    return true;
  }

  bool Reject(const std::string& text) {
    VirtualDeviceOptions& sim = options_.sim;
    if (text == "select") {
      sim.rejectAt = RejectPoint::Select;
    } else if (text == "length") {
      sim.rejectAt = RejectPoint::Length;
    } else if (text.rfind("data:", 0) == 0) {
      const std::optional<std::uint64_t> n = ParseCount(text.substr(5));
      if (!n || *n == 0 || *n > std::numeric_limits<std::uint32_t>::max()) {
        return Fail("--sim-reject: not a chunk number: " + text);
      }
      sim.rejectAt = RejectPoint::Data;
      sim.rejectDataChunk = static_cast<std::uint32_t>(*n);
    } else {
      return Fail("--sim-reject takes select, length or data:N, not " + text);
    }
    return true;
  }

  bool Option(const std::string& arg, std::optional<std::string> inlineValue) {
    simOption_ = simOption_ || arg.rfind("--sim-", 0) == 0;
    if (arg == "--app") return Image(TargetApp, arg, inlineValue);
    if (arg == "--loader") return Image(TargetLoader, arg, inlineValue);
    if (arg == "--list") return SetMode(Mode::List);
    if (arg == "--help" || arg == "-h") return SetMode(Mode::Help);
    if (arg == "--version") return SetMode(Mode::Version);
    if (arg == "--simulate") return options_.simulate = true;
    if (arg == "--sim-noise") return options_.sim.noise = true;
    if (arg == "--wait") {
      options_.wait = true;
      // The number is optional: take the next word only when it is one.
      std::optional<std::string> text = inlineValue;
      if (!text && index_ < args_.size() && ParseSeconds(args_[index_])) text = args_[index_++];
      if (!text) return true;
      options_.waitLimit = ParseSeconds(*text);
      return options_.waitLimit ? true : Fail("--wait: not a number of seconds: " + *text);
    }
    if (arg == "--device" || arg == "--timeout" || arg == "--sim-version" ||
        arg == "--sim-reject" || arg == "--sim-capacity" || arg == "--sim-save") {
      const std::optional<std::string> value = Value(arg, inlineValue);
      if (!value) return false;
      if (arg == "--device") options_.device = *value;
      if (arg == "--sim-version") options_.sim.versionText = *value;
      if (arg == "--sim-save") options_.simSave = *value;
      if (arg == "--sim-reject") return Reject(*value);
      if (arg == "--timeout") {
        const std::optional<std::chrono::milliseconds> timeout = ParseSeconds(*value);
        if (!timeout || timeout->count() <= 0)
          return Fail("--timeout: not a number of seconds: " + *value);
        options_.timeout = *timeout;
      }
      if (arg == "--sim-capacity") {
        const std::optional<std::uint64_t> bytes = ParseCount(*value);
        if (!bytes) return Fail("--sim-capacity: not a number of bytes: " + *value);
        options_.sim.capacity = *bytes;
      }
      return true;
    }
    if (arg == "--sim-unplug-after" || arg == "--sim-silent-after") {
      const std::optional<std::uint32_t> n = Count(arg, inlineValue);
      if (!n) return false;
      (arg == "--sim-unplug-after" ? options_.sim.unplugAfterChunk
                                   : options_.sim.silentAfterChunk) = n;
      return true;
    }
    return Fail("unknown option: " + arg);
  }

  bool SetMode(cli::Mode mode) {
    if (modeGiven_ && options_.mode != mode) return Fail("--list, --help and --version go alone");
    modeGiven_ = true;
    options_.mode = mode;
    return true;
  }

  ParseResult Finish() {
    if (options_.mode == Mode::Help || options_.mode == Mode::Version) return {options_, {}};
    if (simOption_ && !options_.simulate) return {std::nullopt, "--sim-* options need --simulate"};
    if (options_.mode == Mode::List) {
      if (options_.target != TargetNone)
        return {std::nullopt, "--list writes nothing: drop --app/--loader"};
      return {options_, {}};
    }
    if (options_.target == TargetNone) return {std::nullopt, "give --app IMAGE or --loader IMAGE"};
    return {options_, {}};
  }

  const std::vector<std::string>& args_;
  std::size_t index_ = 0;
  CliOptions options_;
  bool modeGiven_ = false;
  bool simOption_ = false;
  std::string error_;
};

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  return Parser(args).Run();
}

std::string UsageText() {
  return R"(Usage:
  tzv-flash (--app IMAGE | --loader IMAGE) [--device PATH] [--wait [SECONDS]] [--timeout SECONDS]
  tzv-flash --list
  tzv-flash --help | --version
simulation: --simulate [--sim-version TEXT] [--sim-reject select|length|data:N]
            [--sim-capacity BYTES] [--sim-unplug-after N] [--sim-silent-after N]
            [--sim-noise] [--sim-save FILE]

Writes a firmware image into the device (USB HID 8865:8856, version 0200).

  --app IMAGE          write an application image
  --loader IMAGE       write a boot loader image
  --device PATH        use this device node only (it must still match)
  --wait [SECONDS]     wait for the device to be plugged in (without a number: without end)
  --timeout SECONDS    how long to wait for each reply of the device (default 10)
  --list               list the matching devices: path, vendor:product, version, serial
  --simulate           talk to a virtual device instead of the real one
  --sim-version TEXT   the virtual device's version text
  --sim-reject WHERE   refuse the target selector, the length, or the N-th data chunk
  --sim-capacity BYTES refuse images longer than this (default 16777216)
  --sim-unplug-after N unplug after the N-th data chunk
  --sim-silent-after N stop answering after the N-th data chunk
  --sim-noise          send malformed reports before every reply
  --sim-save FILE      write what the virtual device received (the image padded to whole blocks)

Log lines go to standard output; a progress bar goes to standard error on a terminal.
Exit status: 0 written; 1 the update failed; 2 usage error or unreadable image; 3 no device.
)";
}

}  // namespace tzv::cli
