#include "protocol/update_protocol.h"

#include <algorithm>
#include <limits>

#include "protocol/byte_text.h"

namespace tzv {

void BuildCommand(OutReport& report, std::uint8_t code) {
  report[kReportIdOffset] = 0;
  report[kCodeOffset] = code;
}

void BuildLength(OutReport& report, std::uint32_t value) {
  BuildCommand(report, CmdLength);
  for (std::size_t i = 0; i < 4; ++i) {
    report[kPayloadOffset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void BuildChunk(OutReport& report, std::span<const std::uint8_t, kChunkSize> chunk) {
  BuildCommand(report, CmdData);
  std::copy(chunk.begin(), chunk.end(), report.begin() + kPayloadOffset);
}

ReplyRoute RouteReply(UpdateTarget active, std::span<const std::uint8_t> report) {
  if (report.size() != kInReportSize || report[kReportIdOffset] != 0) return {};
  if (active != TargetLoader && active != TargetApp) return {};
  const bool app = active == TargetApp;
  switch (report[kCodeOffset]) {
    case ReplyVersion:
      return app ? ReplyRoute{ReplyAction::LogVersion, StepOpen}
                 : ReplyRoute{ReplyAction::Wake, StepVersion};
    case ReplySelect:
      return {ReplyAction::Wake, StepSelect};
    case ReplyData:
      return {ReplyAction::Wake, StepData};
    case ReplyLength:
      return {ReplyAction::Wake, StepLength};
    case ReplyReject:
      return app ? ReplyRoute{ReplyAction::LogRejectThenWake, StepAbort}
                 : ReplyRoute{ReplyAction::Wake, StepAbort};
    default:
      return {};
  }
}

std::string EscapeDeviceText(std::string_view text) {
  return EscapeBytes(text, EscapedBytes::NonPrintable, HexCase::Upper);
}

std::string VersionText(const InReport& report) {
  const std::size_t length = std::min<std::size_t>(report[kVersionLengthOffset], kMaxVersionLength);
  const auto* first = reinterpret_cast<const char*>(report.data() + kVersionBytesOffset);
  return EscapeDeviceText(std::string_view(first, length));
}

std::string VersionLine(UpdateTarget target, const InReport& report) {
  std::string line =
      target == TargetLoader ? log_line::kBiosVersionPrefix : log_line::kBootLoaderVersionPrefix;
  line += VersionText(report);
  line += log_line::kLineEnd;
  return line;
}

std::optional<std::uint32_t> PaddedLength(std::uint64_t length) {
  const std::uint64_t padded = BlockCountFor(length) * kBlockSize;
  if (padded > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(padded);
}

}  // namespace tzv
