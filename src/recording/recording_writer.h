// The lines of a recording (docs/recording-format.md), each with its '\n':
// the header, one line for each of the link's events, and what the run says
// of itself. Where the lines go is the caller's: the command line queues
// them for a file of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/link_events.h"

namespace tzv {

class RecordingLines {
 public:
  // The system's narrow text (a path, a reason) as UTF-8; the identity when
  // the system's text is UTF-8 already.
  using TextToUtf8 = std::string (*)(std::string_view);

  explicit RecordingLines(TextToUtf8 toUtf8 = nullptr) : toUtf8_(toUtf8) {}

  std::string Header(std::string_view tool, std::string_view mode) const;

  // The link's event, or nothing for one the recording leaves out: an
  // interface of another make (what else is plugged in stays private).
  std::optional<std::string> Event(const LinkEvent& event) const;

  // What the run said and how it ended; `path` empty: no device in particular.
  std::string Log(std::uint64_t micros, std::string_view path, std::string_view text) const;
  std::string Outcome(std::uint64_t micros, std::string_view path, std::string_view status,
                      int exitStatus) const;
  std::string End(std::uint64_t micros, int exitStatus) const;

 private:
  std::string Text(std::string_view text) const;

  TextToUtf8 toUtf8_;
};

}  // namespace tzv
