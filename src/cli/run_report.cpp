#include "cli/run_report.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "cli/console_output.h"
#include "cli/flash_run.h"
#include "protocol/update_protocol.h"

namespace tzv::cli {
namespace {

std::optional<std::string> SerialOf(const HidDeviceInfo* device) {
  if (device == nullptr || device->serialNumber.empty()) return std::nullopt;
  return EscapeDeviceText(device->serialNumber);
}

std::optional<std::string> PortOf(const HidDeviceInfo* device) {
  if (device == nullptr || device->port.empty()) return std::nullopt;
  return EscapeDeviceText(device->port);
}

std::optional<std::string> PathOf(const HidDeviceInfo* device) {
  if (device == nullptr) return std::nullopt;
  return device->path;
}

JsonLine Event(const char* name, const HidDeviceInfo* device) {
  JsonLine line;
  line.Field("event", name)
      .Field("serial", SerialOf(device))
      .Field("path", PathOf(device))
      .Field("port", PortOf(device));
  return line;
}

// The lines of a log text, without their line ends.
std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The log as it is, each line named by its device once there are several.
class TextReport : public ReportForm {
 public:
  using ReportForm::ReportForm;

  void Device(const HidDeviceInfo& device) override {
    if (options_.mode != Mode::List) return;
    std::string line = device.path + "  " + Hex4(device.vendorId) + ':' + Hex4(device.productId) +
                       "  version " + Hex4(device.versionNumber);
    if (!device.serialNumber.empty()) line += "  serial " + EscapeDeviceText(device.serialNumber);
    if (!device.port.empty()) line += "  port " + EscapeDeviceText(device.port);
    output_.Out(line + '\n');
  }

  void Log(const HidDeviceInfo* device, const std::string& text) override {
    if (!several) {
      output_.Out(ToTerminalLines(text));
      return;
    }
    std::string lines;
    for (const std::string& line : LogLines(text)) {
      lines += Prefix(device) + line + '\n';
    }
    output_.Out(lines);
  }

  void Result(const HidDeviceInfo*, RunStatus, int, const ImageFacts&, double,
              const station::AttemptRecord*) override {}

  void Present(const HidDeviceInfo& device) override {
    output_.Out(Prefix(&device) + "present at start, not written: unplug and plug it back\n");
  }

  void Ambiguous(const std::vector<HidDeviceInfo>&, const ImageFacts&) override {}

  void Version(const HidDeviceInfo& device, const std::string& version) override {
    output_.Out(Prefix(&device) + "BootLoader Version: " + version + '\n');
  }
};

// -q: the outcome alone, a line for each device.
class QuietReport : public TextReport {
 public:
  using TextReport::TextReport;

  void Log(const HidDeviceInfo*, const std::string&) override {}

  void Result(const HidDeviceInfo* device, RunStatus status, int, const ImageFacts&, double,
              const station::AttemptRecord*) override {
    const std::string line = Prefix(device) + std::string(StatusName(status)) + '\n';
    // Several boards end in any order; their lines come in the order of the
    // boards. A station's boards have no end to wait for: each line at once.
    if (several && device != nullptr && !portLabels) {
      lines_.emplace_back(device->path, line);
    } else {
      output_.Out(line);
    }
  }

  void Present(const HidDeviceInfo&) override {}

  void Flush(const std::vector<HidDeviceInfo>& order) override {
    for (const HidDeviceInfo& device : order) {
      for (const auto& [path, line] : lines_) {
        if (path == device.path) output_.Out(line);
      }
    }
    lines_.clear();
  }

  void Ambiguous(const std::vector<HidDeviceInfo>&, const ImageFacts&) override {
    output_.Out("ambiguous\n");
  }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;  // path, line
};

// A station's board with its own value or label: the fields its log line has,
// so that a script reading standard output alone knows what the board got.
void PerBoardFields(JsonLine& line, const station::AttemptRecord& record) {
  const auto known = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  };
  line.Field("patch", known(record.patch));
  if (record.patch.empty()) {
    line.Null("patch_offset");
  } else {
    line.Field("patch_offset", record.patchOffset);
  }
  line.Field("label", known(record.label)).Field("board_sha256", known(record.boardSha256));
}

// --json: one object a line; with -q, the results and the station's end only
// (and --list's devices, which are its results).
class JsonReport : public ReportForm {
 public:
  using ReportForm::ReportForm;

  void Device(const HidDeviceInfo& device) override {
    if (quiet() && options_.mode != Mode::List) return;
    output_.Out(Event("device", &device)
                    .Field("vendor", Hex4(device.vendorId))
                    .Field("product", Hex4(device.productId))
                    .Field("version", Hex4(device.versionNumber))
                    .Line());
  }

  void Log(const HidDeviceInfo* device, const std::string& text) override {
    if (quiet()) return;
    for (const std::string& line : LogLines(text)) {
      output_.Out(Event("log", device).Field("text", line).Line());
    }
  }

  void Progress(const HidDeviceInfo& device, std::uint32_t block, std::uint32_t blocks) override {
    if (quiet()) return;
    output_.Out(Event("progress", &device)
                    .Field("block", std::uint64_t{block})
                    .Field("blocks", std::uint64_t{blocks})
                    .Line());
  }

  void Result(const HidDeviceInfo* device, RunStatus status, int exitStatus,
              const ImageFacts& image, double seconds,
              const station::AttemptRecord* attempt) override {
    JsonLine line = Event("result", device);
    line.Field("status", StatusName(status)).Field("exit", exitStatus);
    if (options_.mode == Mode::Flash) {
      line.Field("image", options_.image)
          .Field("sha256", image.sha256.empty() ? std::nullopt : std::optional(image.sha256));
      if (image.sizeKnown()) {
        line.Field("bytes", image.bytes).Field("blocks", BlockCountFor(image.bytes));
      } else {
        line.Null("bytes").Null("blocks");
      }
    }
    line.Seconds("seconds", seconds);
    if (attempt != nullptr) {
      line.Field("attempt", std::uint64_t{attempt->attempt});
      if (attempt->perBoard) PerBoardFields(line, *attempt);
    }
    output_.Out(line.Line());
  }

  void Present(const HidDeviceInfo& device) override {
    if (quiet()) return;
    output_.Out(Event("present", &device).Line());
  }

  void Warning(const std::string& text) override {
    JsonLine line;
    line.Field("event", "warning").Field("text", text);
    output_.Out(line.Line());
  }

  void Station(const StationSummary& summary) override {
    const station::TallyFigures& figures = summary.figures;
    // Percent with one decimal, as the screen shows it; null while nothing is judged.
    const auto percent = [](JsonLine& line, std::string_view name, std::optional<double> value) {
      if (!value) {
        line.Null(name);
      } else {
        line.Decimal(name, *value, 1);
      }
    };
    JsonLine line;
    line.Field("event", "station")
        .Field("passed", figures.passed)
        .Field("failed", figures.failed)
        .Field("interrupted", figures.interrupted)
        .Field("exit", summary.exitStatus)
        .Field("image", options_.image)
        .Seconds("seconds", summary.seconds)
        .Field("boards", figures.boards)
        .Field("attempts", figures.attempts);
    percent(line, "yield", figures.PassYield());
    percent(line, "first_pass_yield", figures.FirstPassYield());
    if (summary.count != 0)
      line.Field("count", std::uint64_t{summary.count})
          .Field("passed_after_count", summary.passedAfterCount);
    if (!summary.refusal.empty()) line.Field("refused", summary.refusal);
    // A script waits for it whatever was left out before it.
    output_.OutLast(line.Line());
  }

  void Ambiguous(const std::vector<HidDeviceInfo>& candidates, const ImageFacts& image) override {
    std::vector<JsonLine> devices;
    for (const HidDeviceInfo& device : candidates) {
      devices.emplace_back()
          .Field("serial", SerialOf(&device))
          .Field("path", device.path)
          .Field("port", PortOf(&device));
    }
    JsonLine line = Event("result", nullptr);
    line.Field("status", StatusName(RunStatus::Ambiguous)).Field("exit", int{kExitChoice});
    if (options_.mode == Mode::Flash) {
      line.Field("image", options_.image)
          .Field("sha256", image.sha256.empty() ? std::nullopt : std::optional(image.sha256))
          .Field("bytes", image.bytes)
          .Field("blocks", BlockCountFor(image.bytes));
    }
    line.Seconds("seconds", 0).Objects("devices", devices);
    output_.Out(line.Line());
  }

  void Version(const HidDeviceInfo& device, const std::string& version) override {
    output_.Out(Event("result", &device)
                    .Field("status", StatusName(RunStatus::Success))
                    .Field("exit", int{kExitSuccess})
                    .Field("version", version)
                    .Line());
  }

 private:
  bool quiet() const { return options_.verbosity == Verbosity::Quiet; }
};

std::unique_ptr<ReportForm> FormFor(ConsoleOutput& output, const CliOptions& options) {
  if (options.json) return std::make_unique<JsonReport>(output, options);
  if (options.verbosity == Verbosity::Quiet) return std::make_unique<QuietReport>(output, options);
  return std::make_unique<TextReport>(output, options);
}

}  // namespace

std::string ReportForm::Prefix(const HidDeviceInfo* device) const {
  if (!several || device == nullptr) return {};
  if (portLabels && !device->port.empty())
    return EscapeDeviceText(device->port) + ' ' + DeviceLabel(*device) + ": ";
  return DeviceLabel(*device) + ": ";
}

RunReport::RunReport(ConsoleOutput& output, const CliOptions& options)
    : form_(FormFor(output, options)) {}

void RunReport::Log(const HidDeviceInfo* device, const std::string& text) {
  if (recorder_) {
    for (const std::string& line : LogLines(text)) recorder_->Log(device ? device->path : "", line);
  }
  form_->Log(device, text);
}

void RunReport::Result(const HidDeviceInfo* device, RunStatus status, int exitStatus,
                       const ImageFacts& image, double seconds,
                       const station::AttemptRecord* attempt) {
  if (recorder_) recorder_->Outcome(device ? device->path : "", StatusName(status), exitStatus);
  form_->Result(device, status, exitStatus, image, seconds, attempt);
}

void RunReport::Version(const HidDeviceInfo& device, const std::string& version) {
  if (recorder_) recorder_->Outcome(device.path, StatusName(RunStatus::Success), kExitSuccess);
  form_->Version(device, version);
}

std::string DescribeCountReached(const StationSummary& summary) {
  return "count reached: " + std::to_string(summary.count) + " passed, " +
         std::to_string(summary.passedAfterCount) + " more that were already being written";
}

}  // namespace tzv::cli
