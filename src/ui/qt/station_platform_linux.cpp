#include "link/linux/linux_hid_backend.h"
#include "station/attempt_log_file.h"
#include "station/linux/journal_sink.h"
#include "station/station_host.h"
#include "ui/qt/station_platform.h"

namespace tzv {

StationPlatform LinuxStationPlatform() {
  StationPlatform platform;
  platform.checkImage = cli::CheckImage;
  platform.openAttemptLog = [](const std::string& path, std::string& error) {
    return std::unique_ptr<station::AttemptSink>(station::AttemptLogFile::Open(path, error));
  };
  platform.openJournal = [](const std::string&, std::string&) {
    return std::unique_ptr<station::AttemptSink>(std::make_unique<station::JournalSink>());
  };
  platform.hostName = station::HostName;
  platform.makeHardwareBackend = [] { return MakeLinuxHidBackend(); };
  return platform;
}

}  // namespace tzv
