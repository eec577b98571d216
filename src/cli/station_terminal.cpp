#include "cli/station_terminal.h"

#include <utility>

namespace tzv::cli {

namespace {

// The count as the screen's last line: in full with the hint while that
// fits, else shorter, never cut in the middle of a figure.
std::string TallyLine(const station::TallyFigures& figures, bool last, TerminalSize size) {
  const std::string full = station::DescribeTally(figures);
  std::vector<std::string> forms;
  if (!last) forms.push_back(full + "   (Ctrl+C ends the station)");
  forms.push_back(full);
  station::TallyFigures shorter = figures;
  shorter.attempts = 0;
  shorter.firstJudged = 0;
  forms.push_back(station::DescribeTally(shorter));
  for (const std::string& form : forms) {
    if (TerminalWidth(form) < size.columns) return form;
  }
  return forms.back();
}

}  // namespace

TerminalStation::TerminalStation(RunContext& c, ImageFacts image)
    : c_(c), image_(std::move(image)) {
  c_.report.SetSeveralDevices(true);
  c_.report.SetPortLabels(true);
  screen_ =
      c_.console.errIsTerminal && !c_.options.json && c_.options.verbosity == Verbosity::Normal;
  // On one terminal the screen says it all; log lines would scroll it away.
  quietLog_ = screen_ && c_.console.outIsTerminal;
}

void TerminalStation::Present(const HidDeviceInfo& device) {
  if (!quietLog_) c_.report.Present(device);
}

void TerminalStation::Started(const HidDeviceInfo& device) {
  c_.report.Device(device);
}

void TerminalStation::Log(const HidDeviceInfo& device, const std::string& text) {
  if (!quietLog_) c_.report.Log(&device, text);
}

void TerminalStation::Progress(const HidDeviceInfo& device, std::uint32_t position,
                               std::uint32_t total) {
  c_.report.Progress(device, position, total);
}

void TerminalStation::Result(const HidDeviceInfo& device, const station::BoardResult& result) {
  c_.report.Result(&device, result.status, ExitFor(result.status), image_, result.seconds,
                   result.attempt);
}

void TerminalStation::Message(const station::OperatorMessage& message) {
  const std::string text = message.kind == station::OperatorMessage::Interrupted
                               ? std::string("tzv-flash: interrupted\n")
                               : "tzv-flash: station: " + message.text + '\n';
  c_.output.Err(screen_ ? screenText_.Message(text) : text);
}

void TerminalStation::Changed(const std::vector<station::PortLine>& ports,
                              const station::TallyFigures& tally) {
  Draw(ports, tally, false);
  if (screen_) return;
  // Once per board that waits: its port's line says so.
  for (const station::PortLine& line : ports) {
    if (!line.needsLabel) {
      toldLabel_.erase(line.port);
    } else if (toldLabel_.insert(line.port).second) {
      c_.output.Err("tzv-flash: station: " + station::DescribePort(line) + '\n');
    }
  }
}

void TerminalStation::Draw(const std::vector<station::PortLine>& ports,
                           const station::TallyFigures& tally, bool last) {
  if (!screen_) return;
  const TerminalSize size = Terminal();
  const std::string text = screenText_.Draw(ports, TallyLine(tally, last, size), size);
  if (!text.empty()) c_.output.Err(text);
}

TerminalSize TerminalStation::Terminal() const {
  TerminalSize size;
  if (c_.console.terminalColumns) size.columns = c_.console.terminalColumns();
  if (size.columns == 0) size.columns = 80;
  if (c_.console.terminalRows) size.rows = c_.console.terminalRows();
  return size;
}

}  // namespace tzv::cli
