#include "ui/demo_settings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "recording/recording_reader.h"
#include "sim/replay_device.h"
#include "ui/resource_ids.h"
#include "update/system_path.h"

namespace tzv {

VirtualDeviceOptions DemoDeviceOptions() {
  VirtualDeviceOptions options;
  options.replyDelay = kDemoReplyDelay;
  return options;
}

std::optional<DemoArguments> ParseDemoArguments(const std::vector<std::string>& args,
                                                std::string& error) {
  DemoArguments arguments;
  bool speedGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) continue;
    if (arg == "--help") {
      arguments.help = true;
      continue;
    }
    if (arg != "--replay" && arg != "--replay-speed") {
      error = "unknown option " + arg + " (the demo takes --replay FILE [--replay-speed X])";
      return std::nullopt;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      error = arg + " needs a value";
      return std::nullopt;
    }
    const std::string& value = args[++i];
    if (arg == "--replay") {
      arguments.replay = value;
      continue;
    }
    char* end = nullptr;
    const double speed = std::strtod(value.c_str(), &end);
    if (end != value.c_str() + value.size() || !(speed >= 0.01 && speed <= 1e6)) {
      error = "--replay-speed takes a number from 0.01 to 1000000, not '" + value + "'";
      return std::nullopt;
    }
    arguments.replaySpeed = speed;
    speedGiven = true;
  }
  if (speedGiven && arguments.replay.empty()) {
    error = "--replay-speed needs --replay FILE";
    return std::nullopt;
  }
  return arguments;
}

std::string DemoUsage(std::string_view program) {
  const std::string name(program);
  return "Usage: " + name + " [--replay FILE [--replay-speed X]]\n" + "       " + name +
         " --help\n"
         "\n"
         "The operator's window on a virtual device, slowed down so that the\n"
         "progress can be watched, or on a device recorded by tzv-flash --record.\n"
         "\n"
         "  --replay FILE      the device answers as recorded in FILE\n"
         "  --replay-speed X   the recorded delays, X times as fast (default 1)\n"
         "  --help             show this text and open no window\n";
}

std::function<std::unique_ptr<HidBackend>()> DemoBackend(const DemoArguments& arguments,
                                                         std::string& error) {
  if (arguments.replay.empty()) {
    return [] { return std::make_unique<VirtualDevice>(DemoDeviceOptions()); };
  }
  RecordingRead read = ReadRecording(arguments.replay);
  if (!read.recording) {
    error = read.error;
    return {};
  }
  auto recording = std::make_shared<const Recording>(std::move(*read.recording));
  return [recording, name = arguments.replay, speed = arguments.replaySpeed] {
    return std::make_unique<ReplayDevice>(*recording, name, speed);
  };
}

void PrepareDemoSettings(SettingsStore& settings, const std::string& sampleImage) {
  if (settings.ReadDword(kFirmwareValue) != kDwordDefault) return;
  settings.WriteDword(kFirmwareValue, IDC_APP);
  std::error_code error;
  if (settings.ReadString(kAppPathValue).empty() &&
      std::filesystem::is_regular_file(PathFromSystemText(sampleImage), error)) {
    settings.WriteString(kAppPathValue, sampleImage);
  }
}

}  // namespace tzv
