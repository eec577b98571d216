/*
 * Formats link reports as text lines for the trace sink; the listener passes on outgoing and
 * incoming reports and ignores other link events.
 */
#include "cli/report_trace.h"

#include <cstdio>

#include "protocol/byte_text.h"

namespace tzv::cli {

std::string TraceLine(std::chrono::steady_clock::duration sinceStart, const std::string& path,
                      char direction, std::span<const std::uint8_t> report) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count();
  char stamp[32];
  // The zero padding keeps the fraction readable: 12345 microseconds give 0 and 012345, so "
  // 0.012345", where an unpadded 12345 would read as a tenfold later time.
  std::snprintf(stamp, sizeof stamp, "%4lld.%06lld", static_cast<long long>(micros / 1'000'000),
                static_cast<long long>(micros % 1'000'000));
  std::string line = stamp;
  line += ' ';
  line += path;
  line += ' ';
  line += direction;
  if (!report.empty()) {
    line += ' ';
    line += SpacedHex(report);
  }
  return line;
}

LinkListener TraceListener(TraceSink trace) {
  return [trace = std::move(trace)](const LinkEvent& event) {
    if (event.kind == LinkEvent::Kind::Out || event.kind == LinkEvent::Kind::In) {
      trace(TraceLine(event.sinceStart, event.path, event.kind == LinkEvent::Kind::Out ? '>' : '<',
                      event.bytes));
    }
  };
}

}  // namespace tzv::cli
