#include "cli/station_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace tzv::cli {
namespace {

using station::PortLine;
using station::PortState;

bool Continues(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `text` in at most `width` bytes, cut where a character starts, with no
// control character to move the cursor and no trailing blank. Bytes, not
// characters, are counted: a character never takes more columns than bytes.
std::string Fit(std::string_view text, std::size_t width) {
  std::string fitted;
  fitted.reserve(std::min(text.size(), width));
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    fitted += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (fitted.size() > width) {
    std::size_t cut = width;
    while (cut > 0 && Continues(fitted[cut])) --cut;
    fitted.resize(cut);
  }
  while (!fitted.empty() && fitted.back() == ' ') fitted.pop_back();
  return fitted;
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Percent(const PortLine& port) {
  return std::to_string(port.percent) + "%";
}

// The port's line as the station describes it, its port padded so that
// the states of ports of different widths start in one column.
std::string FullLine(const PortLine& port, std::size_t portWidth) {
  const std::string described = station::DescribePort(port);
  std::string_view rest(described);
  if (rest.starts_with(port.port)) rest.remove_prefix(port.port.size());
  return Padded(port.port, portWidth) + std::string(rest);
}

// What the operator must do first, then the board's serial and the rest.
std::string ShortLine(const PortLine& port, std::size_t portWidth) {
  std::string what;
  std::string detail;
  const auto add = [&detail](const std::string& part) {
    if (part.empty()) return;
    if (!detail.empty()) detail += ", ";
    detail += part;
  };
  const std::string attempt =
      port.attempt > 1 ? "attempt " + std::to_string(port.attempt) : std::string();
  switch (port.state) {
    case PortState::Waiting:
      if (port.needsLabel) {
        what = "scan its label";
        add(port.serial);
        break;
      }
      what = "waiting";
      if (!port.last.empty()) add("last: " + port.last);
      break;
    case PortState::PresentAtStart:
      what = "present: unplug, plug back";
      add(port.serial);
      break;
    case PortState::Writing:
      what = "writing " + Percent(port);
      add(port.serial);
      add(attempt);
      break;
    case PortState::Passed:
      what = "passed: unplug it";
      add(port.serial);
      add(OneDecimal(port.seconds) + " s");
      break;
    case PortState::Failed:
      what = port.reason.empty() ? std::string("failed") : "failed: " + port.reason;
      add(port.serial);
      add(attempt);
      break;
    case PortState::Interrupted:
      what = "interrupted: write it again";
      add(port.serial);
      add(attempt);
      break;
  }
  return Padded(port.port, portWidth) + "  " + what + (detail.empty() ? "" : "  " + detail);
}

enum class StateWords { Full, Short, Character };

// Wide enough for every state of the kind, so that cells keep their place
// as a write's percent grows.
std::size_t StateWidth(StateWords words) {
  switch (words) {
    case StateWords::Full:
      return 7;  // "present", "waiting"
    case StateWords::Short:
      return 4;  // "pass", "100%"
    case StateWords::Character:
      return 1;
  }
  return 1;
}

std::string State(const PortLine& port, StateWords words) {
  switch (port.state) {
    case PortState::Waiting:
      return words == StateWords::Full ? "waiting" : words == StateWords::Short ? "wait" : ".";
    case PortState::PresentAtStart:
      return words == StateWords::Full ? "present" : words == StateWords::Short ? "pres" : "p";
    case PortState::Writing:
      return words == StateWords::Character ? std::to_string(std::min(port.percent, 99u) / 10)
                                            : Percent(port);
    case PortState::Passed:
      return words == StateWords::Full ? "passed" : words == StateWords::Short ? "pass" : "+";
    case PortState::Failed:
      return words == StateWords::Full ? "FAILED" : words == StateWords::Short ? "FAIL" : "F";
    case PortState::Interrupted:
      return words == StateWords::Full ? "stopped" : words == StateWords::Short ? "stop" : "s";
  }
  return "?";
}

// An ASCII letter or digit, whatever the locale (and without the C
// library's classification, which the Windows XP import rule leaves out).
bool IsLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The ports without the beginning all of them share, up to a separator
// ("sim-1", "sim-10" to "1", "10"); none when there is no such beginning.
std::optional<std::vector<std::string>> ShortLabels(const std::vector<PortLine>& ports) {
  if (ports.empty()) return std::nullopt;
  std::size_t common = ports.front().port.size();
  for (const PortLine& port : ports) {
    std::size_t same = 0;
    while (same < common && same < port.port.size() && port.port[same] == ports.front().port[same])
      ++same;
    common = same;
  }
  const std::string& first = ports.front().port;
  while (common > 0 && IsLetterOrDigit(first[common - 1])) --common;
  if (common == 0) return std::nullopt;
  std::vector<std::string> labels;
  for (const PortLine& port : ports) {
    if (port.port.size() <= common) return std::nullopt;
    labels.push_back(port.port.substr(common));
  }
  return labels;
}

struct CellStyle {
  bool shortLabels;
  StateWords words;
  std::size_t gap;  // blanks between cells
};

// The ports in cells of one width, as many to a line as `width` takes, in
// at most `maxLines` lines; none when they do not fit, unless `cut`, which
// keeps the lines that fit.
std::optional<std::vector<std::string>> Cells(const std::vector<PortLine>& ports,
                                              const std::vector<std::string>& labels,
                                              StateWords words, std::size_t gap, std::size_t width,
                                              std::size_t maxLines, bool cut) {
  std::size_t labelWidth = 0;
  for (const std::string& label : labels) labelWidth = std::max(labelWidth, label.size());
  const std::size_t cellWidth = labelWidth + 1 + StateWidth(words);
  const std::size_t perLine = cellWidth > width ? 1 : 1 + (width - cellWidth) / (cellWidth + gap);
  const std::size_t lineCount = (ports.size() + perLine - 1) / perLine;
  if (!cut && (cellWidth > width || lineCount > maxLines)) return std::nullopt;
  std::vector<std::string> lines;
  for (std::size_t first = 0; first < ports.size() && lines.size() < maxLines; first += perLine) {
    std::string line;
    for (std::size_t i = first; i < std::min(first + perLine, ports.size()); ++i) {
      if (i > first) line.append(gap, ' ');
      line += Padded(Padded(labels[i], labelWidth) + ' ' + State(ports[i], words), cellWidth);
    }
    lines.push_back(Fit(line, width));
  }
  return lines;
}

}  // namespace

std::size_t TerminalWidth(const std::string& line) {
  return static_cast<std::size_t>(
      std::count_if(line.begin(), line.end(), [](char c) { return !Continues(c); }));
}

std::vector<std::string> StationBlock(const std::vector<PortLine>& ports, const std::string& tally,
                                      TerminalSize size) {
  const std::size_t columns = size.columns == 0 ? 80 : size.columns;
  // One column left free: a line that fills the last one makes some terminals wrap.
  const std::size_t width = std::max<std::size_t>(columns, 2) - 1;
  // The row below the block is where the cursor waits.
  const std::size_t maxLines = size.rows == 0 ? SIZE_MAX : size.rows - 1;
  if (maxLines == 0) return {};
  const std::size_t portLines = maxLines - 1;

  std::vector<std::string> lines;
  if (ports.size() <= portLines) {
    std::size_t portWidth = 0;
    for (const PortLine& port : ports) portWidth = std::max(portWidth, port.port.size());
    for (const PortLine& port : ports) {
      std::string line = FullLine(port, portWidth);
      if (line.size() > width) line = ShortLine(port, portWidth);
      lines.push_back(Fit(line, width));
    }
  } else {
    std::vector<std::string> names;
    for (const PortLine& port : ports) names.push_back(port.port);
    const std::optional<std::vector<std::string>> shortened = ShortLabels(ports);
    const std::vector<std::string>& labels = shortened ? *shortened : names;
    static constexpr CellStyle kStyles[] = {
        {false, StateWords::Full, 2},     {false, StateWords::Short, 2},
        {true, StateWords::Full, 2},      {true, StateWords::Short, 2},
        {true, StateWords::Short, 1},     {false, StateWords::Character, 1},
        {true, StateWords::Character, 1},
    };
    std::optional<std::vector<std::string>> cells;
    for (const CellStyle& style : kStyles) {
      cells = Cells(ports, style.shortLabels ? labels : names, style.words, style.gap, width,
                    portLines, false);
      if (cells) break;
    }
    if (!cells) cells = Cells(ports, labels, StateWords::Character, 1, width, portLines, true);
    lines = std::move(*cells);
  }
  lines.push_back(Fit(tally, width));
  return lines;
}

}  // namespace tzv::cli
