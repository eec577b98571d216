// The lines a station started again reads back from its log, with any bytes
// before them: whatever the bytes, only whole lines are read, the bytes of a
// first partial line change nothing after it, and a line as the station
// writes it is always read back as written.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "station/attempt_line.h"
#include "station/recent_attempts.h"

namespace {

// Printable ASCII, quotes and backslashes included: text the line escapes
// and the reader must take back exactly.
std::string Printable(std::string text) {
  for (char& c : text) c = static_cast<char>(0x20 + static_cast<unsigned char>(c) % 95);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tzv;
  using station::PastAttempt;
  using station::PastAttemptsIn;
  fuzz::FuzzInput input(data, size);
  station::AttemptRecord record;
  record.host = Printable(input.Text(16));
  record.serial = Printable(input.Text(24));
  record.port = Printable(input.Text(12));
  record.attempt = input.Word();
  record.status = "success";
  const bool startsMidLine = (input.Byte() & 1) != 0;
  const std::vector<std::uint8_t> rest = input.Rest();
  const std::string bytes(rest.begin(), rest.end());

  const std::vector<PastAttempt> past = PastAttemptsIn(bytes, record.host, startsMidLine);
  std::size_t lineEnds = 0;
  for (const char c : bytes) lineEnds += c == '\n';
  TZV_FUZZ_CHECK(past.size() <= lineEnds);
  for (const PastAttempt& attempt : past) {
    TZV_FUZZ_CHECK(attempt.attempt >= 1);
    TZV_FUZZ_CHECK(!attempt.serial.empty() || !attempt.port.empty());
  }
  // Starting inside a line skips exactly that line.
  const std::size_t firstEnd = bytes.find('\n');
  const std::string_view afterFirst = firstEnd == std::string::npos
                                          ? std::string_view()
                                          : std::string_view(bytes).substr(firstEnd + 1);
  TZV_FUZZ_CHECK(PastAttemptsIn(bytes, record.host, true) ==
                 PastAttemptsIn(afterFirst, record.host, false));

  // A line the station writes after them, on a line of its own, is read
  // back as written, and changes nothing before it.
  const std::string ended = bytes + "\n";
  std::vector<PastAttempt> expected = PastAttemptsIn(ended, record.host, startsMidLine);
  if (record.attempt >= 1 && (!record.serial.empty() || !record.port.empty())) {
    expected.push_back({record.serial, record.port, record.attempt});
  }
  const std::string line = station::AttemptLine(record);
  TZV_FUZZ_CHECK(PastAttemptsIn(ended + line, record.host, startsMidLine) == expected);
  // Another host's line is none of this station's.
  TZV_FUZZ_CHECK(PastAttemptsIn(line, record.host + "x", false).empty());
  return 0;
}
