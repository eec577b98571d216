// What a station's log holds of the attempts before this run, so that a
// station started again on the same log goes on counting a board's
// attempts (2, 3, ...) instead of starting at 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tzv::station {

// How much of the log's end is read: some thousands of attempts, in the same
// time and memory whatever the file's size.
inline constexpr std::uint64_t kRecentLogBytes = 1 << 20;
// A longer line is no line of a station's log: skipped unread.
inline constexpr std::size_t kMostLogLineBytes = 64 * 1024;

struct PastAttempt {
  std::string serial;  // empty: a board without one
  std::string port;    // empty: not known
  std::uint32_t attempt = 0;

  bool operator==(const PastAttempt&) const = default;
};

// The attempts of `bytes`, lines of a station's log, in the order they come:
// only whole lines (ended by "\n") of the log's format and version whose host
// is `host` (a port is a name on one machine only; an empty `host` matches a
// line whose host is null), with an attempt of 1 or more and a serial or a
// port. Anything else (a line cut short, another program's text, any bytes)
// is skipped. `startsMidLine`: the bytes start inside a line, which is
// skipped up to its end.
std::vector<PastAttempt> PastAttemptsIn(std::string_view bytes, std::string_view host,
                                        bool startsMidLine);

// The attempts of the last kRecentLogBytes of the log at `path`, as
// PastAttemptsIn reads them. A missing file holds none. Empty, with the
// operator's reason in `error` (without the path), when it cannot be read.
std::vector<PastAttempt> RecentAttempts(const std::string& path, std::string_view host,
                                        std::string& error);

}  // namespace tzv::station
