/*
 * Turns JSON Lines text, from memory or from a file, into a Recording, or into one error that
 * names the source and usually the line. ParseRecording and ReadRecording only cut their input
 * into lines and feed them in order to a RecordingParser, whose Finish gives the result. The
 * parser parses each line as a flat object, takes the first as the header and the others as
 * events, and counts events per path. A LineReader checks the fields of one object and writes the
 * reason for a failure into the caller's string. The first failure ends the parse and drops the
 * events read before it.
 */
#include "recording/recording_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>

#include "protocol/joined_text.h"
#include "recording/flat_json.h"

namespace tzv {
namespace {

// The cast matters where plain char is signed: the UTF-8 byte 0xC3 would otherwise be -61, and so
// count as below 0x20.
bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
  });
}

constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxTextBytes = 16 * 1024;

// Reads the fields of one event line; every error names what is wrong.
class LineReader {
 public:
  LineReader(const nlohmann::json& object, std::string& error) : object_(object), error_(error) {}

  // The pointer leads into the object the reader was built on, and is null when the field is
  // absent. A field that holds JSON null is found; each caller decides what that means.
  const nlohmann::json* Find(std::string_view name) const {
    const auto found = object_.find(std::string(name));
    return found == object_.end() ? nullptr : &*found;
  }

  // Null counts as absent here. An optional field that is absent leaves `out` as it was and
  // succeeds, so the caller's initial value is the default. The limit counts bytes, not
  // characters.
  bool Text(std::string_view name, std::string& out, std::size_t most, bool required = true) {
    const nlohmann::json* value = Find(name);
    if (!value || value->is_null()) {
      if (!required) return true;
      return Fail(Quoted(name) + " is missing");
    }
    if (!value->is_string()) return Fail(Quoted(name) + " is not a string");
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > most)
      return Fail(Quoted(name) + " is longer than " + std::to_string(most) + " bytes");
    out = text;
    return true;
  }

  // Both bounds are inclusive, and `out` changes only on success.
  bool Whole(std::string_view name, std::int64_t& out, std::int64_t least, std::int64_t most) {
    const nlohmann::json* value = Find(name);
    if (!value) return Fail(Quoted(name) + " is missing");
    // Every number of a line is whole and within 15 digits (flat_json.h).
    if (!value->is_number_integer()) return Fail(Quoted(name) + " is not a number");
    const auto number = value->get<std::int64_t>();
    if (number < least || number > most)
      return Fail(Quoted(name) + " is " + std::to_string(number) + ", outside " +
                  std::to_string(least) + " to " + std::to_string(most));
    out = number;
    return true;
  }

  // An absent flag keeps the value the caller set. Unlike in Text, null is refused, because it is
  // no boolean.
  bool Flag(std::string_view name, bool& out) {
    const nlohmann::json* value = Find(name);
    if (!value) return true;
    if (!value->is_boolean()) return Fail(Quoted(name) + " is not true or false");
    out = value->get<bool>();
    return true;
  }

  bool Hex16(std::string_view name, std::uint16_t& out) {
    std::string text;
    if (!Text(name, text, 4)) return false;
    // The digits are checked before the conversion because std::stoul alone would take leading
    // spaces, a sign or "0x". After the check it cannot throw, and the largest value, "ffff" or
    // 65535, fits 16 bits.
    if (text.size() != 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return Fail(Quoted(name) + " is not four hex digits");
    out = static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
    return true;
  }

  bool Bytes(std::string_view name, std::vector<std::uint8_t>& out) {
    std::string text;
    // Text allows far more than a report needs, so that an overlong report usually gets the
    // message below, which speaks of report bytes: with a limit of 64 bytes, 130 digits pass here
    // and fail there. An empty string passes everything and gives no bytes.
    if (!Text(name, text, kMaxTextBytes)) return false;
    if (text.size() > kMaxRecordedReportBytes * 2)
      return Fail("a report longer than " + std::to_string(kMaxRecordedReportBytes) + " bytes");
    if (text.size() % 2 != 0) return Fail(Quoted(name) + " has an odd number of hex digits");
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
      const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      const int high = digit(text[i]);
      const int low = digit(text[i + 1]);
      if (high < 0 || low < 0)
        return Fail(Quoted(name) + " holds a character that is no hex digit");
      // For "a7" the digits are 10 and 7, which makes 10 * 16 + 7 = 167, or 0xA7.
      out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
  }

  // Returns false in every case, so that a check can report and leave in one statement. A reason
  // already in the string is kept.
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

 private:
  // Both members are references: the object and the error string must outlive the reader.
  const nlohmann::json& object_;
  std::string& error_;
};

// Fields it does not ask for are ignored. The format is checked before the version, so a JSON file
// of another kind is told that it is no recording, not that its version is wrong.
bool ReadHeader(const nlohmann::json& object, Recording& recording, std::string& error) {
  LineReader reader(object, error);
  std::string format;
  if (!reader.Find("format"))
    return reader.Fail("not a recording: the first line names no \"format\"");
  if (!reader.Text("format", format, 64)) return false;
  if (format != kRecordingFormatName)
    return reader.Fail("not a recording: the format is not \"" + std::string(kRecordingFormatName) +
                       "\"");
  // The range is wider than the one version accepted, so that version 2 reaches the message that
  // names both versions. Only values such as 0 or 1,000,001 fail as out of range.
  std::int64_t version = 0;
  if (!reader.Whole("version", version, 1, 1'000'000)) return false;
  if (version != kRecordingFormatVersion)
    return reader.Fail("format version " + std::to_string(version) +
                       ", this program reads version " + std::to_string(kRecordingFormatVersion));
  if (!reader.Text("tool", recording.tool, 200, false)) return false;
  if (!reader.Text("mode", recording.mode, 16, false)) return false;
  // A run of another kind would be a new meaning, and so a new version.
  if (!recording.mode.empty() && recording.mode != "app" && recording.mode != "loader" &&
      recording.mode != "info")
    return reader.Fail("\"mode\" is \"" + ShownInError(recording.mode) +
                       "\", not app, loader or info");
  return true;
}

// The kind is read first because it decides whether a path is required and which fields follow. On
// failure the event may be partly filled; the caller then discards it.
bool ReadEvent(const nlohmann::json& object, RecordedEvent& event, std::string& error) {
  LineReader reader(object, error);
  std::string name;
  if (!reader.Text("event", name, 32)) return false;
  const std::optional<EventKind> kind = RecordedEventKind(name);
  if (!kind) return reader.Fail("an unknown event " + Quoted(ShownInError(name)));
  event.kind = *kind;
  if (!reader.Whole("time_us", event.micros, 0, kMaxRecordedMicros)) return false;
  using Kind = RecordedEvent::Kind;
  // What concerns no device in particular has no path.
  const bool pathless =
      event.kind == Kind::End || event.kind == Kind::Log || event.kind == Kind::Outcome;
  // A pathless kind may still name a path, and is then counted with the lines of that device.
  if (!reader.Text("path", event.path, kMaxPathBytes, !pathless)) return false;
  // Text accepts an empty string as present, so a required path needs this check of its own. An
  // empty path would also be counted among the lines about no device.
  if (!pathless && event.path.empty()) return reader.Fail("\"path\" is empty");
  // A path and a reason reach the log and the terminal as they stand.
  if (HasControl(event.path)) return reader.Fail("\"path\" holds a control character");
  switch (event.kind) {
    case Kind::Device: {
      HidDeviceInfo& id = event.identity;
      id.path = event.path;
      // The chain stops at the first bad field, so the error names that one. The three numbers are
      // required, the serial number is not.
      return reader.Hex16("vendor", id.vendorId) && reader.Hex16("product", id.productId) &&
             reader.Hex16("version", id.versionNumber) &&
             reader.Text("serial", id.serialNumber, 256, false);
    }
    case Kind::OpenFailed:
      if (!reader.Text("error", event.text, kMaxTextBytes, false) ||
          !reader.Flag("busy", event.busy))
        return false;
      if (HasControl(event.text)) return reader.Fail("\"error\" holds a control character");
      return true;
    case Kind::Out:
    case Kind::In:
      return reader.Bytes("hex", event.bytes);
    case Kind::Log:
      return reader.Text("text", event.text, kMaxTextBytes);
    case Kind::Outcome: {
      std::int64_t exit = 0;
      if (!reader.Text("status", event.text, 32) || !reader.Whole("exit", exit, 0, 255))
        return false;
      event.exitStatus = static_cast<int>(exit);
      return true;
    }
    case Kind::End: {
      std::int64_t exit = 0;
      if (!reader.Whole("exit", exit, 0, 255)) return false;
      event.exitStatus = static_cast<int>(exit);
      return true;
    }
    // Other kinds have nothing to read beyond the time and the path.
    default:
      return true;
  }
}

// Takes a recording line by line, from one text or from a file read a piece
// at a time, and keeps only what it makes of them.
class RecordingParser {
 public:
  RecordingParser(const std::string& name, const RecordingLimits& limits)
      : name_(name), limits_(limits) {}

  // One line without its '\n'; false once the recording is refused.
  bool Line(std::string_view line) {
    // The first refusal is final: later lines neither replace its message nor add events.
    if (error_) return false;
    // Counted before any check, so that a refusal names the line at hand, from 1.
    ++lineNumber_;
    if (line.size() > kMaxRecordingLineBytes)
      return Refuse(lineNumber_,
                    "a line longer than " + std::to_string(kMaxRecordingLineBytes) + " bytes");
    // The run's exit status comes once, last: a file that goes on after it
    // was put together from more than one.
    if (endLine_ != 0) return Refuse(endLine_, "an \"end\" that is not the last line");
    // Accepts files with CRLF line ends. One '\r' goes; it has already counted towards the length
    // limit above.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos)
      return Refuse(lineNumber_, "an empty line");
    std::string error;
    const std::optional<nlohmann::json> object = ParseFlatObject(line, error);
    if (!object) return Refuse(lineNumber_, error);
    if (lineNumber_ == 1) {
      if (!ReadHeader(*object, recording_, error)) return Refuse(lineNumber_, error);
      return true;
    }
    RecordedEvent event;
    event.line = lineNumber_;
    if (!ReadEvent(*object, event, error)) return Refuse(lineNumber_, error);
    // Count has recorded its own refusal, so there is no message to add. The event is stored only
    // after it passes.
    if (!Count(event.path)) return false;
    if (event.kind == RecordedEvent::Kind::End) endLine_ = lineNumber_;
    recording_.events.push_back(std::move(event));
    return true;
  }

  // A line that was never ended and is already too long: refused by its
  // length without reading it to its end.
  bool LineTooLong() {
    return Refuse(lineNumber_ + 1,
                  "a line longer than " + std::to_string(kMaxRecordingLineBytes) + " bytes");
  }

  // Moves the result out, so it is called once, as the last call. It is also the way to the error
  // after Line or LineTooLong has refused.
  RecordingRead Finish() {
    if (error_) return {std::nullopt, std::move(*error_)};
    if (lineNumber_ == 0) return {std::nullopt, name_ + ": empty: no recording"};
    return {std::move(recording_), {}};
  }

 private:
  // The lines of one device, and the devices, bounded by what a run makes.
  bool Count(const std::string& path) {
    // The counter goes up before it is compared, so a limit of N accepts exactly N lines and
    // refuses the next.
    if (path.empty()) {
      if (++pathless_ > limits_.eventsPerDevice)
        return Refuse(lineNumber_, "more than " + std::to_string(limits_.eventsPerDevice) +
                                       " lines about no device, no run of this tool makes as many");
      return true;
    }
    auto found = perPath_.find(path);
    if (found == perPath_.end()) {
      // Tested for a new path only: with a limit of 256 the 257th distinct path is refused, while
      // lines about the 256 known ones go on.
      if (perPath_.size() >= limits_.devices)
        return Refuse(lineNumber_, "more than " + std::to_string(limits_.devices) +
                                       " devices, no run of this tool uses as many");
      // Starts at 0 because the increment below counts this line too.
      found = perPath_.emplace(path, 0).first;
    }
    if (++found->second > limits_.eventsPerDevice)
      return Refuse(lineNumber_, "more than " + std::to_string(limits_.eventsPerDevice) +
                                     " lines about " + ShownInError(path) +
                                     ", no run of this tool makes as many");
    return true;
  }

  bool Refuse(std::size_t line, const std::string& what) {
    error_ = line != 0 ? Joined({name_, " line ", std::to_string(line), ": ", what})
                       : Joined({name_, ": ", what});
    recording_ = Recording{};  // what was read so far is of no use
    return false;
  }

  // A reference, so the name must outlive the parser. The limits are copied, since ReadRecording
  // passes a temporary.
  const std::string& name_;
  const RecordingLimits limits_;
  Recording recording_;
  std::size_t lineNumber_ = 0;
  std::size_t endLine_ = 0;  // the "end" line, once read
  std::map<std::string, std::size_t, std::less<>> perPath_;
  std::size_t pathless_ = 0;
  std::optional<std::string> error_;
};

// The shift by 20 turns bytes into MiB: 512 * 1024 * 1024 becomes 512.
std::string TooLarge() {
  std::string what = "larger than ";
  what += std::to_string(kMaxRecordingBytes >> 20);
  what += " MiB, no recording of this tool is";
  return what;
}

}  // namespace

RecordingRead ParseRecording(std::string_view text, const std::string& name,
                             const RecordingLimits& limits) {
  if (text.size() > kMaxRecordingBytes) return {std::nullopt, name + ": " + TooLarge()};
  RecordingParser parser(name, limits);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (!parser.Line(text.substr(at, stop - at))) break;
    // Steps over the '\n'. Text that ends in one leaves `at` at its size, so no empty last line is
    // made; without one, `at` goes one past the size and the loop ends as well.
    at = stop + 1;
  }
  return parser.Finish();
}

RecordingRead ReadRecording(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Follows symbolic links, so a link to a regular file is accepted.
  const fs::file_status status = fs::status(path, error);
  if (error) return {std::nullopt, path + ": " + error.message()};
  // Reading a FIFO or a device could wait for ever or never end.
  if (!fs::is_regular_file(status)) return {std::nullopt, path + ": not a regular file"};
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return {std::nullopt, path + ": " + error.message()};
  if (size > kMaxRecordingBytes) return {std::nullopt, path + ": " + TooLarge()};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, path + ": cannot be read"};
  RecordingParser parser(path, {});
  std::vector<char> piece(std::size_t{1} << 20);
  std::string unended;  // the start of a line that goes on in the next piece
  // A file that grows while it is read is taken as far as it was measured.
  std::uintmax_t left = size;
  // At most `left` bytes are asked for, so bytes added after the measurement are not read. A read
  // that yields nothing ends the loop, so a file that became shorter cannot keep it running.
  while (left > 0) {
    in.read(piece.data(),
            static_cast<std::streamsize>(std::min<std::uintmax_t>(left, piece.size())));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    left -= got;
    std::string_view rest(piece.data(), got);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) {
        unended.append(rest);
        // Checked after each piece, so a file without line ends is refused early and is not
        // gathered whole in memory.
        if (unended.size() > kMaxRecordingLineBytes) {
          parser.LineTooLong();
          return parser.Finish();
        }
        break;
      }
      bool taken = false;
      if (unended.empty()) {
        taken = parser.Line(rest.substr(0, end));
      } else {
        // Completes a line cut by a piece's end: with pieces "ab\ncd" and "ef\n", "ab" is parsed
        // straight from the buffer, "cd" waits, and "cdef" is parsed here. It must be cleared
        // afterwards, or the next line would be appended to it.
        unended.append(rest.substr(0, end));
        taken = parser.Line(unended);
        unended.clear();
      }
      if (!taken) return parser.Finish();
      rest.remove_prefix(end + 1);
    }
  }
  // The last line may lack its '\n'. The result needs no check, since Finish reports a refusal.
  if (!unended.empty()) parser.Line(unended);
  return parser.Finish();
}

}  // namespace tzv
