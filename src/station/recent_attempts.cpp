#include "station/recent_attempts.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "station/attempt_line.h"
#include "station/file_tail.h"

namespace tzv::station {
namespace {

using Json = nlohmann::json;

// A text field: its text, "" for null, nothing when it is missing or of
// another type.
std::optional<std::string> TextField(const Json& line, const char* name) {
  const auto found = line.find(name);
  if (found == line.end()) return std::nullopt;
  if (found->is_null()) return std::string();
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<PastAttempt> AttemptOf(std::string_view text, std::string_view host) {
  const Json line = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!line.is_object()) return std::nullopt;
  const auto format = line.find("format");
  const auto version = line.find("version");
  const auto attempt = line.find("attempt");
  if (format == line.end() || !format->is_string() || format->get<std::string>() != kLogFormat)
    return std::nullopt;
  if (version == line.end() || !version->is_number_integer() ||
      version->get<std::int64_t>() != kLogVersion)
    return std::nullopt;
  // A negative or fractional attempt is no number_unsigned.
  if (attempt == line.end() || !attempt->is_number_unsigned()) return std::nullopt;
  const std::uint64_t number = attempt->get<std::uint64_t>();
  if (number < 1 || number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const std::optional<std::string> lineHost = TextField(line, "host");
  if (!lineHost || *lineHost != host) return std::nullopt;
  std::optional<std::string> serial = TextField(line, "serial");
  std::optional<std::string> port = TextField(line, "port");
  if (!serial || !port || (serial->empty() && port->empty())) return std::nullopt;
  return PastAttempt{std::move(*serial), std::move(*port), static_cast<std::uint32_t>(number)};
}

}  // namespace

std::vector<PastAttempt> PastAttemptsIn(std::string_view bytes, std::string_view host,
                                        bool startsMidLine) {
  std::vector<PastAttempt> past;
  std::size_t start = 0;
  if (startsMidLine) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return past;
    start = end + 1;
  }
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    // No line end: a line cut short.
    if (end == std::string_view::npos) break;
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    if (line.size() > kMostLogLineBytes) continue;
    if (std::optional<PastAttempt> attempt = AttemptOf(line, host)) {
      past.push_back(std::move(*attempt));
    }
  }
  return past;
}

std::vector<PastAttempt> RecentAttempts(const std::string& path, std::string_view host,
                                        std::string& error) {
  // One byte more than the window: when it is a line end, the window starts
  // a line, and the line it ends is skipped as a line begun before.
  FileTail tail;
  if (!ReadFileTail(path, kRecentLogBytes + 1, tail, error)) return {};
  return PastAttemptsIn(tail.bytes, host, tail.start > 0);
}

}  // namespace tzv::station
