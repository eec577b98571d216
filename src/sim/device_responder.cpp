#include "sim/device_responder.h"

#include <algorithm>
#include <string>

namespace tzv {

void DeviceResponder::Reply(DeviceResponse& response, std::uint8_t code) const {
  if (options_.noise) {
    std::vector<std::uint8_t> numbered(kInReportSize, 0);
    numbered[0] = 1;
    numbered[1] = code;
    response.replies.push_back(std::move(numbered));
    std::vector<std::uint8_t> shortReport(kInReportSize - 1, 0);
    shortReport[1] = code;
    response.replies.push_back(std::move(shortReport));
    std::vector<std::uint8_t> unknown(kInReportSize, 0);
    unknown[1] = '7';
    response.replies.push_back(std::move(unknown));
  }
  std::vector<std::uint8_t> report(kInReportSize, 0);
  report[1] = code;
  if (code == ReplyVersion) {
    const std::string& text = options_.versionText;
    const std::size_t n = std::min(text.size(), kMaxVersionLength);
    report[kVersionLengthOffset] =
        options_.versionLengthByte.value_or(static_cast<std::uint8_t>(n));
    std::copy_n(text.begin(), n, report.begin() + kVersionBytesOffset);
  }
  response.replies.push_back(std::move(report));
}

DeviceResponse DeviceResponder::Answer(const OutReport& report) {
  DeviceResponse response;
  if (silent_) return response;
  switch (report[kCodeOffset]) {
    case CmdVersion:
      versionAsked_ = true;
      Reply(response, ReplyVersion);
      break;
    case CmdStart:
      // The application conversation opens with CmdStart alone.
      if (!versionAsked_) Reply(response, ReplyVersion);
      versionAsked_ = false;
      Reply(response, ReplySelect);
      break;
    case CmdSelectLoader:
    case CmdSelectApp: {
      const std::uint8_t code = options_.rejectAt == RejectPoint::Select
                                    ? std::uint8_t{ReplyReject}
                                    : options_.selectorReply.value_or(std::uint8_t{ReplyLength});
      Reply(response, code);
      response.rejected = code == ReplyReject;
      break;
    }
    case CmdLength: {
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{report[kPayloadOffset + i]} << (8 * i);
      chunks_ = 0;
      length_ = value;
      response.imageRestarted = true;
      const bool refuse = options_.rejectAt == RejectPoint::Length || value > options_.capacity;
      Reply(response, refuse ? ReplyReject : ReplyData);
      response.rejected = refuse;
      break;
    }
    case CmdData: {
      ++chunks_;
      response.chunkTaken = true;
      if (options_.unplugAfterChunk && chunks_ >= *options_.unplugAfterChunk) {
        response.leave = true;
        break;
      }
      if (options_.silentAfterChunk && chunks_ >= *options_.silentAfterChunk) {
        silent_ = true;
        break;
      }
      const bool refuse =
          options_.rejectAt == RejectPoint::Data && chunks_ == options_.rejectDataChunk;
      Reply(response, refuse ? ReplyReject : ReplyData);
      response.rejected = refuse;
      response.lastChunkAnswered =
          !refuse && std::uint64_t{chunks_} * kChunkSize == std::uint64_t{length_};
      break;
    }
    default:
      break;  // unknown commands go unanswered
  }
  return response;
}

void DeviceResponder::Restart() {
  silent_ = false;
  versionAsked_ = false;
}

}  // namespace tzv
