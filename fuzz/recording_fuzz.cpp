// Any file given to --replay: it is read or refused with the file, the line
// and the reason, never a crash or a hang; a recording that is read replays,
// and a run that sends its recorded reports in turn never departs.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "recording/recording_reader.h"
#include "sim/replay_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tzv;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RecordingRead read = ParseRecording(text, "f.jsonl");
  if (!read.recording) {
    TZV_FUZZ_CHECK(read.error.rfind("f.jsonl line ", 0) == 0 ||
                   read.error.rfind("f.jsonl: ", 0) == 0);
    TZV_FUZZ_CHECK(read.error.find('\n') == std::string::npos);
    return 0;
  }
  TZV_FUZZ_CHECK(read.error.empty());
  const Recording recording = *read.recording;

  // The tool that sends, for the first device, every report as recorded.
  ReplayDevice replay(std::move(*read.recording), "f.jsonl");
  const std::vector<HidDeviceInfo> listed = replay.Enumerate();
  if (listed.empty()) return 0;
  const std::string& path = listed.front().path;
  OpenResult opened = replay.Open(path);
  if (!opened.connection) return 0;
  bool departed = false;
  int opens = 0;
  for (const RecordedEvent& event : recording.events) {
    if (event.path != path) continue;
    using Kind = RecordedEvent::Kind;
    if (event.kind == Kind::Open || event.kind == Kind::OpenFailed) ++opens;
    // A removal or a second open ends what this simple tool follows.
    if (event.kind == Kind::Removed || event.kind == Kind::ReadLost || opens > 1) break;
    if (event.kind != Kind::Out) continue;
    OutReport report{};
    const bool fits = event.bytes.size() == report.size();
    std::copy_n(event.bytes.begin(), std::min(event.bytes.size(), report.size()), report.begin());
    const WriteStatus status = opened.connection->Write(report, std::chrono::milliseconds(1));
    if (!fits || status == WriteStatus::Failed) {
      departed = !fits;
      break;
    }
  }
  opened.connection->Interrupt();
  if (departed) TZV_FUZZ_CHECK(replay.FirstDeparture().has_value());
  return 0;
}
