#include "station/linux/journal_sink.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <system_error>

#include "station/attempt_line.h"

namespace tzv::station {
namespace {

// Where journald takes entries; the one place sd_journal_sendv sends to.
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds > 0 ? seconds : 0.0);
  return text;
}

void AddKnown(std::vector<std::string>& fields, const char* name, const std::string& value) {
  if (!value.empty()) fields.push_back(std::string(name) + '=' + value);
}

}  // namespace

std::string JournalMessage(const AttemptRecord& record) {
  // One decimal for the eye; TZV_SECONDS holds the milliseconds.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", record.seconds > 0 ? record.seconds : 0.0);
  std::string message = record.port.empty() ? "(unknown port)" : record.port;
  if (!record.serial.empty()) message += ' ' + record.serial;
  message += ' ' + (record.status.empty() ? std::string("unknown") : record.status);
  message += std::string(" in ") + seconds + " s";
  if (record.attempt > 1) message += ", attempt " + std::to_string(record.attempt);
  if (!record.reason.empty()) message += ": " + record.reason;
  message += std::string(" (") + KindWord(record.kind);
  if (!record.imageName.empty()) message += ' ' + record.imageName;
  if (!record.imageSha256.empty()) message += ' ' + record.imageSha256.substr(0, 8);
  message += ')';
  return message;
}

std::vector<std::string> JournalFields(const AttemptRecord& record) {
  const bool passed = record.status == "success";
  std::vector<std::string> fields;
  fields.push_back("MESSAGE=" + JournalMessage(record));
  fields.push_back(std::string("MESSAGE_ID=") + kAttemptMessageId);
  fields.push_back(passed ? "PRIORITY=6" : "PRIORITY=4");
  fields.push_back("SYSLOG_IDENTIFIER=tzv-flash");
  fields.push_back("TZV_LOG_VERSION=" + std::to_string(kLogVersion));
  AddKnown(fields, "TZV_PORT", record.port);
  AddKnown(fields, "TZV_SERIAL", record.serial);
  AddKnown(fields, "TZV_STATUS", record.status);
  AddKnown(fields, "TZV_REASON", record.reason);
  AddKnown(fields, "TZV_KIND", KindWord(record.kind));
  AddKnown(fields, "TZV_IMAGE", record.imageName);
  fields.push_back("TZV_BYTES=" + std::to_string(record.imageBytes));
  AddKnown(fields, "TZV_SHA256", record.imageSha256);
  fields.push_back("TZV_SECONDS=" + SecondsText(record.seconds));
  fields.push_back("TZV_ATTEMPT=" + std::to_string(record.attempt));
  AddKnown(fields, "TZV_LOADER_VERSION", record.loaderVersion);
  AddKnown(fields, "TZV_TIME", record.utcTime);
  AddKnown(fields, "TZV_PATCH", record.patch);
  if (!record.patch.empty())
    fields.push_back("TZV_PATCH_OFFSET=" + std::to_string(record.patchOffset));
  AddKnown(fields, "TZV_LABEL", record.label);
  AddKnown(fields, "TZV_BOARD_SHA256", record.boardSha256);
  return fields;
}

bool JournalSink::Record(const AttemptRecord& record, std::string& error) {
  // sd_journal_sendv takes a missing socket (no journald) for success, to
  // spare a program that never asked: a station asks.
  struct stat socket {};
  if (::stat(kJournalSocket, &socket) != 0 || !S_ISSOCK(socket.st_mode)) {
    error = std::string("the system journal cannot be reached: no ") + kJournalSocket +
            " (is systemd-journald running?)";
    return false;
  }
  // Each field its own iovec: the device's text is never read as a format.
  const std::vector<std::string> fields = JournalFields(record);
  std::vector<iovec> pieces;
  pieces.reserve(fields.size());
  for (const std::string& field : fields) {
    pieces.push_back(iovec{const_cast<char*>(field.data()), field.size()});
  }
  const int result = sd_journal_sendv(pieces.data(), static_cast<int>(pieces.size()));
  if (result < 0) {
    error = std::string("the system journal cannot be reached: ") +
            std::generic_category().message(-result);
    return false;
  }
  return true;
}

}  // namespace tzv::station
