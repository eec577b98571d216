// The virtual device fed any reports at all, with any of its faults: it
// never crashes, answers only with whole InReports of report ID 0 (apart
// from the malformed ones it is asked to send), and keeps what it received.
#include <algorithm>
#include <thread>

#include "fuzz_input.h"
#include "sim/virtual_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tzv;
  fuzz::FuzzInput input(data, size);
  VirtualDeviceOptions options;
  const std::uint8_t faults = input.Byte();
  options.rejectAt = static_cast<RejectPoint>(faults % 4);
  options.rejectDataChunk = input.Byte();
  options.noise = (faults & 0x04) != 0;
  if (faults & 0x08) options.unplugAfterChunk = input.Byte();
  if (faults & 0x10) options.silentAfterChunk = input.Byte();
  if (faults & 0x20) options.versionLengthByte = input.Byte();
  if (faults & 0x40) options.selectorReply = input.Byte();
  options.capacity = input.Word();
  options.versionText = input.Text(40);

  VirtualDevice device(options);
  OpenResult opened = device.Open(kVirtualDevicePath);
  TZV_FUZZ_CHECK(opened.connection != nullptr);
  HidConnection& connection = *opened.connection;

  std::vector<std::vector<std::uint8_t>> replies;
  std::thread reader([&] {
    for (;;) {
      InReport buffer{};
      const ReadResult read = connection.Read(buffer);
      if (read.status != ReadStatus::Report) return;
      replies.emplace_back(buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(read.bytes));
    }
  });

  std::size_t written = 0;
  while (!input.empty()) {
    OutReport report{};
    // Mostly the device's own commands, so that its conversation is reached.
    static constexpr std::uint8_t kCommands[] = {CmdVersion,   CmdStart,  CmdSelectLoader,
                                                 CmdSelectApp, CmdLength, CmdData};
    const std::uint8_t choice = input.Byte();
    const std::vector<std::uint8_t> bytes = input.Bytes(kOutReportSize);
    std::copy(bytes.begin(), bytes.end(), report.begin());
    if (choice < 0xC0) report[kCodeOffset] = kCommands[choice % 6];
    if (connection.Write(report, std::chrono::milliseconds(0)) != WriteStatus::Done) break;
    ++written;
  }
  // A device that left has dropped its replies and ended the read.
  if (device.plugged()) device.WaitForRepliesRead(std::chrono::seconds(10));
  connection.Interrupt();
  reader.join();

  TZV_FUZZ_CHECK(device.Received().size() == written);
  TZV_FUZZ_CHECK(device.ReceivedImage().size() == std::size_t{device.dataChunks()} * kChunkSize);
  for (const std::vector<std::uint8_t>& reply : replies) {
    const bool wellFormed = reply.size() == kInReportSize && reply[kReportIdOffset] == 0;
    TZV_FUZZ_CHECK(wellFormed || options.noise);
    if (wellFormed && !options.noise && !options.selectorReply) {
      const std::uint8_t code = reply[kCodeOffset];
      TZV_FUZZ_CHECK(code == ReplyVersion || code == ReplySelect || code == ReplyData ||
                     code == ReplyLength || code == ReplyReject);
    }
  }
  return 0;
}
