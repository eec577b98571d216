#include "station/attempt_line.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "recording/json_text.h"

namespace tzv::station {
namespace {

// Unknown text is null: a reader tells "none" from "empty" without guessing.
nlohmann::ordered_json TextOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  return text;
}

}  // namespace

const char* KindWord(UpdateTarget kind) {
  return kind == TargetLoader ? "loader" : "app";
}

std::string AttemptLine(const AttemptRecord& record) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["format"] = kLogFormat;
  line["version"] = kLogVersion;
  line["time"] = TextOrNull(record.utcTime);
  line["host"] = TextOrNull(record.host);
  line["port"] = TextOrNull(record.port);
  line["serial"] = TextOrNull(record.serial);
  line["loader_version"] = TextOrNull(record.loaderVersion);
  line["kind"] = KindWord(record.kind);
  line["image"] = TextOrNull(record.imageName);
  line["bytes"] = record.imageBytes;
  line["sha256"] = TextOrNull(record.imageSha256);
  line["status"] = TextOrNull(record.status);
  line["reason"] = TextOrNull(record.reason);
  // JsonText writes a fraction with three decimals: to the millisecond.
  line["seconds"] = record.seconds > 0 ? record.seconds : 0.0;
  line["attempt"] = record.attempt;
  // Added at the end: readers of version 1 pass them by.
  if (record.perBoard) {
    line["patch"] = TextOrNull(record.patch);
    line["patch_offset"] = record.patch.empty() ? nlohmann::ordered_json(nullptr)
                                                : nlohmann::ordered_json(record.patchOffset);
    line["label"] = TextOrNull(record.label);
    line["board_sha256"] = TextOrNull(record.boardSha256);
  }
  return JsonText(line) + '\n';
}

std::string ShiftStartLine(const ShiftStart& shift) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["format"] = kLogFormat;
  line["version"] = kLogVersion;
  line["time"] = TextOrNull(shift.utcTime);
  line["host"] = TextOrNull(shift.host);
  line["event"] = "shift-start";
  line["user"] = TextOrNull(shift.user);
  line["profile"] = TextOrNull(shift.profile);
  line["profile_sha256"] = TextOrNull(shift.profileSha256);
  line["kind"] = KindWord(shift.kind);
  line["image"] = TextOrNull(shift.imageName);
  line["bytes"] = shift.imageBytes;
  line["sha256"] = TextOrNull(shift.imageSha256);
  line["ports"] = shift.ports;
  return JsonText(line) + '\n';
}

std::string UtcTimeText(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(when);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss time{milliseconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

std::string UtcTimeNow() {
  return UtcTimeText(std::chrono::system_clock::now());
}

}  // namespace tzv::station
