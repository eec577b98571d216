/*
 * Builds the lines of a recording as JSON objects, each closed by a line break, from link events
 * and from what a run reports. Paths, messages and other text pass through the optional UTF-8
 * converter before JsonText writes the object out. No state is kept between calls, so the caller
 * must put the Header line first and the End line last; the reader refuses a recording that breaks
 * this order.
 */
#include "recording/recording_writer.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "protocol/byte_text.h"
#include "protocol/update_protocol.h"
#include "recording/json_text.h"
#include "recording/recording_format.h"

namespace tzv {
namespace {

using Line = nlohmann::ordered_json;

std::string Ended(const Line& line) {
  return JsonText(line) + '\n';
}

// Every event line starts with its time and its name.
Line Started(std::uint64_t micros, EventKind kind) {
  // ordered_json keeps keys in the order they are added, so these two come first.
  Line line;
  line["time_us"] = micros;
  line["event"] = RecordedEventName(kind);
  return line;
}

}  // namespace

std::string RecordingLines::Text(std::string_view text) const {
  return toUtf8_ ? toUtf8_(text) : std::string(text);
}

std::string RecordingLines::Header(std::string_view tool, std::string_view mode) const {
  Line line;
  line["format"] = kRecordingFormatName;
  line["version"] = kRecordingFormatVersion;
  line["tool"] = Text(tool);
  line["mode"] = Text(mode);
  return Ended(line);
}

// The vendor and product test applies to Device events alone; this method writes other kinds
// whatever their identity holds.
std::optional<std::string> RecordingLines::Event(const LinkEvent& event) const {
  if (event.kind == EventKind::Device &&
      (event.identity.vendorId != kVendorId || event.identity.productId != kProductId))
    return std::nullopt;
  // Fractions of a microsecond are cut off. A negative time would wrap to a huge number in the
  // unsigned cast.
  Line line =
      Started(static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::microseconds>(event.sinceStart).count()),
              event.kind);
  line["path"] = Text(event.path);
  if (event.kind == EventKind::Device) {
    line["vendor"] = Hex4(event.identity.vendorId);
    line["product"] = Hex4(event.identity.productId);
    line["version"] = Hex4(event.identity.versionNumber);
    line["serial"] = Text(event.identity.serialNumber);
  }
  if (event.kind == EventKind::Out || event.kind == EventKind::In)
    line["hex"] = HexText(event.bytes);
  if (event.kind == EventKind::OpenFailed) {
    line["error"] = Text(event.error);
    // Written only when true; the reader leaves its own value in place when the field is absent.
    if (event.busy) line["busy"] = true;
  }
  return Ended(line);
}

std::string RecordingLines::Log(std::uint64_t micros, std::string_view path,
                                std::string_view text) const {
  Line line = Started(micros, EventKind::Log);
  if (!path.empty()) line["path"] = Text(path);
  line["text"] = Text(text);
  return Ended(line);
}

std::string RecordingLines::Outcome(std::uint64_t micros, std::string_view path,
                                    std::string_view status, int exitStatus) const {
  Line line = Started(micros, EventKind::Outcome);
  // Written even when empty, unlike in Log; the reader accepts both forms for these kinds.
  line["path"] = Text(path);
  line["status"] = Text(status);
  line["exit"] = exitStatus;
  return Ended(line);
}

std::string RecordingLines::End(std::uint64_t micros, int exitStatus) const {
  Line line = Started(micros, EventKind::End);
  line["exit"] = exitStatus;
  return Ended(line);
}

}  // namespace tzv
