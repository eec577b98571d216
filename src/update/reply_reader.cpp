#include "update/reply_reader.h"

#include <span>

#include "update/update_engine.h"

namespace tzv {

ReplyReader::ReplyReader(DeviceLink& link, UpdateEngine& engine) : link_(link), engine_(engine) {}

ReplyReader::~ReplyReader() {
  Stop();
}

void ReplyReader::StartReplyReader() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void ReplyReader::Stop() {
  link_.Shutdown();
  if (thread_.joinable()) thread_.join();
}

void ReplyReader::Run() {
  for (;;) {
    const std::shared_ptr<HidConnection> connection = link_.WaitForConnection();
    if (!connection) return;
    const ReadResult read = connection->Read(inReport_);
    if (read.status == ReadStatus::Lost) {
      // A read that fails means the device is gone; the update must not wait
      // for its timeout to find out.
      link_.ConnectionLost(connection.get());
      continue;
    }
    // Closed while the read was outstanding: nothing is decoded.
    if (read.status == ReadStatus::Interrupted || !link_.IsCurrent(connection.get())) continue;
    engine_.RouteReply(std::span<const std::uint8_t>(inReport_.data(), read.bytes));
  }
}

}  // namespace tzv
