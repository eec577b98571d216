// The conversation between the tool and the device: report layouts, command and
// reply codes, and the table that turns a reply into the running job's next step.
// Pure data and functions; no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tzv {

// Device identity.
inline constexpr std::uint16_t kVendorId = 0x8865;
inline constexpr std::uint16_t kProductId = 0x8856;
inline constexpr std::uint16_t kVersionNumber = 0x0200;

// Report framing as Windows sees it: the report ID byte comes first.
inline constexpr std::size_t kOutReportSize = 34;
inline constexpr std::size_t kInReportSize = 33;
inline constexpr std::size_t kChunkSize = 32;
inline constexpr std::size_t kChunksPerBlock = 8;
inline constexpr std::size_t kBlockSize = kChunkSize * kChunksPerBlock;
// An InReport holds at most this many version text bytes (bytes 3 to 32).
inline constexpr std::size_t kMaxVersionLength = 30;

using OutReport = std::array<std::uint8_t, kOutReportSize>;
using InReport = std::array<std::uint8_t, kInReportSize>;
using Chunk = std::array<std::uint8_t, kChunkSize>;

// Byte offsets inside the reports.
inline constexpr std::size_t kReportIdOffset = 0;
inline constexpr std::size_t kCodeOffset = 1;
inline constexpr std::size_t kPayloadOffset = 2;
inline constexpr std::size_t kVersionLengthOffset = 2;
inline constexpr std::size_t kVersionBytesOffset = 3;

enum CommandCode : std::uint8_t {
  CmdVersion = 0x30,
  CmdStart = 0x31,
  CmdSelectLoader = 0x41,
  CmdSelectApp = 0x42,
  CmdLength = 0x36,
  CmdData = 0x35,
};

enum ReplyCode : std::uint8_t {
  ReplyVersion = 0x30,
  ReplySelect = 0x32,
  ReplyData = 0x35,
  ReplyLength = 0x36,
  ReplyReject = 0x38,
};

// Which firmware an update writes. The values are fixed.
enum UpdateTarget : std::uint32_t {
  TargetNone = 0,
  TargetLoader = 1,
  TargetApp = 2,
};

// The state of a job; also what the worker does next.
enum UpdateStep : std::uint32_t {
  StepOpen = 0,
  StepVersion = 1,
  StepSelect = 2,
  StepLength = 3,
  StepData = 4,
  StepDone = 5,
  StepAbort = 6,
};

// Report builders. Each writes only the bytes its command owns; every other
// byte keeps what the report before left in the buffer.
void BuildCommand(OutReport& report, std::uint8_t code);
void BuildLength(OutReport& report, std::uint32_t value);
void BuildChunk(OutReport& report, std::span<const std::uint8_t, kChunkSize> chunk);

// What the reader does with one complete report.
enum class ReplyAction {
  Drop,               // nothing stored, signalled or logged
  Wake,               // store `step` in the running job, then signal it
  LogVersion,         // application: log the version line, job untouched
  LogRejectThenWake,  // application: log the reject line, then wake with StepAbort
};

struct ReplyRoute {
  ReplyAction action = ReplyAction::Drop;
  UpdateStep step = StepOpen;
};

// The reply-to-step table of both kinds of update. `report` is what the read
// delivered; anything but a whole InReport with report ID 0 is dropped, as is
// every report while no update runs.
ReplyRoute RouteReply(UpdateTarget active, std::span<const std::uint8_t> report);

// Text that comes from the device (version, serial) as it may be shown: every
// byte outside printable ASCII becomes "\\xNN", so the device can neither end
// a log line early nor send a terminal its escape sequences.
std::string EscapeDeviceText(std::string_view text);

// The device's version text of a ReplyVersion, cut at the 30 bytes the report
// can hold, escaped for display (EscapeDeviceText).
std::string VersionText(const InReport& report);

// Log lines. Every line carries its own "\r\n".
namespace log_line {
inline constexpr const char* kPortError = "Error: Can't open communication port!!!\r\n";
inline constexpr const char* kLoaderFileError = "Error: Can't open boot loader file!!!\r\n";
inline constexpr const char* kAppFileError = "Error: Can't open application file!!!\r\n";
inline constexpr const char* kUpdating = "Updating, don't remove power.\r\n";
inline constexpr const char* kWrongLoader = "Error: Wrong boot loader file!!!\r\n";
inline constexpr const char* kWrongApp = "Error: Wrong application file!!!\r\n";
// What ends every line; alone, the empty line between a boot loader's update
// and its result.
inline constexpr const char* kLineEnd = "\r\n";
inline constexpr const char* kEmptyLine = kLineEnd;
inline constexpr const char* kSuccess = "Update Success.\r\n";
inline constexpr const char* kAbort = "Error: Updating abort!!!\r\n";
inline constexpr const char* kNotResponding = "Error: Device not responding!!!\r\n";
inline constexpr const char* kRemoved = "Error: Device removed!!!\r\n";
inline constexpr const char* kWriteError = "Error: Can't write to device!!!\r\n";
inline constexpr const char* kTooLarge = "Error: Image file too large!!!\r\n";
inline constexpr const char* kBiosVersionPrefix = "Bios Version: ";
inline constexpr const char* kBootLoaderVersionPrefix = "BootLoader Version: ";
}  // namespace log_line

// "Bios Version: " (boot loader) or "BootLoader Version: " (application), the
// text of the report and "\r\n".
std::string VersionLine(UpdateTarget target, const InReport& report);

// Number of 256-byte blocks for an image of `length` bytes, rounded up.
constexpr std::uint64_t BlockCountFor(std::uint64_t length) {
  return (length + kBlockSize - 1) / kBlockSize;
}

// The length CmdLength carries (blocks times 256), or nothing when it does not
// fit in 32 bits.
std::optional<std::uint32_t> PaddedLength(std::uint64_t length);

}  // namespace tzv
