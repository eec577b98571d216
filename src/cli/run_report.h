// What a run tells the operator or the script, in the form the options ask
// for: the log as it is (prefixed with the device when there are several),
// the outcome alone (-q), or JSON Lines (--json).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_output.h"
#include "cli/image_check.h"
#include "cli/run_recorder.h"
#include "link/hid_backend.h"
#include "protocol/byte_text.h"
#include "station/attempt_record.h"
#include "station/shift_tally.h"
#include "update/run_status.h"

namespace tzv::cli {

// A station's end, as its last line tells it.
struct StationSummary {
  station::TallyFigures figures;
  int exitStatus = 0;
  double seconds = 0;
  // --count N, once N boards passed; the boards being written then were
  // finished, and this many of them passed beyond N.
  std::uint32_t count = 0;
  std::uint64_t passedAfterCount = 0;
  // A station refused at its start (the image, the log): why.
  std::string refusal;
};

// "count reached: 20 passed, 3 more that were already being written".
std::string DescribeCountReached(const StationSummary& summary);

// One form of the report: the log as text, the outcome alone (-q) or JSON
// Lines (--json, -q or not). RunReport hands each event to the form the
// options chose; what a form leaves out it simply does not override.
class ReportForm {
 public:
  ReportForm(ConsoleOutput& output, const CliOptions& options)
      : output_(output), options_(options) {}
  virtual ~ReportForm() = default;
  ReportForm(const ReportForm&) = delete;
  ReportForm& operator=(const ReportForm&) = delete;

  virtual void Device(const HidDeviceInfo& device) = 0;
  virtual void Log(const HidDeviceInfo* device, const std::string& text) = 0;
  virtual void Progress(const HidDeviceInfo&, std::uint32_t, std::uint32_t) {}
  virtual void Result(const HidDeviceInfo* device, RunStatus status, int exitStatus,
                      const ImageFacts& image, double seconds,
                      const station::AttemptRecord* attempt) = 0;
  virtual void Present(const HidDeviceInfo& device) = 0;
  virtual void Warning(const std::string&) {}
  virtual void Station(const StationSummary&) {}
  virtual void Flush(const std::vector<HidDeviceInfo>&) {}
  virtual void Ambiguous(const std::vector<HidDeviceInfo>& candidates, const ImageFacts& image) = 0;
  virtual void Version(const HidDeviceInfo& device, const std::string& version) = 0;

  bool several = false;
  bool portLabels = false;

 protected:
  // What a text line starts with: its device, once there are several.
  std::string Prefix(const HidDeviceInfo* device) const;

  ConsoleOutput& output_;
  const CliOptions& options_;
};

class RunReport {
 public:
  RunReport(ConsoleOutput& output, const CliOptions& options);

  // --record: the log and the outcomes go into the recording too.
  void SetRecorder(RunRecorder* recorder) { recorder_ = recorder; }

  // Text lines name their device once there are several.
  void SetSeveralDevices(bool several) { form_->several = several; }
  // ...by its port first (a station's boards).
  void SetPortLabels(bool ports) { form_->portLabels = ports; }

  // A device was chosen (--json: a "device" event; --list: its line).
  void Device(const HidDeviceInfo& device) { form_->Device(device); }
  // Log text as the window's log gets it ("\r\n" ends each line). `device`
  // may be null: the line concerns no device in particular.
  void Log(const HidDeviceInfo* device, const std::string& text);
  void Progress(const HidDeviceInfo& device, std::uint32_t block, std::uint32_t blocks) {
    form_->Progress(device, block, blocks);
  }
  // The last word on one device (or on none, when no device was written).
  // A station's result also says which attempt at the board it was and,
  // when each board gets its own, the value, the label and the digest of
  // what this board got: its record as the log keeps it.
  void Result(const HidDeviceInfo* device, RunStatus status, int exitStatus,
              const ImageFacts& image, double seconds,
              const station::AttemptRecord* attempt = nullptr);
  // A station: a board that was plugged in when it started, left alone.
  void Present(const HidDeviceInfo& device) { form_->Present(device); }
  // Something the operator should know that ends nothing (--json: a
  // "warning" event; the text is on standard error already).
  void Warning(const std::string& text) { form_->Warning(text); }
  // A station's end (--json: the "station" line, always its last).
  void Station(const StationSummary& summary) { form_->Station(summary); }
  // -q with several devices: their outcomes, in the order of `order`.
  void Flush(const std::vector<HidDeviceInfo>& order) { form_->Flush(order); }
  // --json: the result of a run that found several devices and chose none.
  void Ambiguous(const std::vector<HidDeviceInfo>& candidates, const ImageFacts& image) {
    form_->Ambiguous(candidates, image);
  }
  // --info: the boot loader's version text (escaped) of `device`.
  void Version(const HidDeviceInfo& device, const std::string& version);

 private:
  std::unique_ptr<ReportForm> form_;
  RunRecorder* recorder_ = nullptr;
};

}  // namespace tzv::cli
