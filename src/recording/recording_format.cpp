#include "recording/recording_format.h"

namespace tzv {
namespace {

struct EventName {
  const char* name;
  EventKind kind;
};

constexpr EventName kEventNames[] = {
    {"device", EventKind::Device},
    {"open", EventKind::Open},
    {"open-failed", EventKind::OpenFailed},
    {"out", EventKind::Out},
    {"write-failed", EventKind::WriteFailed},
    {"write-timeout", EventKind::WriteTimedOut},
    {"in", EventKind::In},
    {"read-lost", EventKind::ReadLost},
    {"removed", EventKind::Removed},
    {"arrived", EventKind::Arrived},
    {"log", EventKind::Log},
    {"outcome", EventKind::Outcome},
    {"end", EventKind::End},
};

}  // namespace

std::string_view RecordedEventName(EventKind kind) {
  for (const EventName& entry : kEventNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

std::optional<EventKind> RecordedEventKind(std::string_view name) {
  for (const EventName& entry : kEventNames) {
    if (name == entry.name) return entry.kind;
  }
  return std::nullopt;
}

}  // namespace tzv
