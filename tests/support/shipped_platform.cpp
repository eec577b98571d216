#include "shipped_platform.h"

#include "cli/image_check.h"
#ifdef _WIN32
#include "cli/win32/record_file_win32.h"
#else
#include "cli/posix.h"
#endif

namespace tzv::testing {

cli::PlatformHooks ShippedPlatform(std::ostream& out, std::ostream& err) {
#ifdef _WIN32
  const cli::RecordFileOpener openRecordFile = cli::OpenRecordFileWin32;
#else
  const cli::RecordFileOpener openRecordFile = cli::OpenRecordFile;
#endif
  return cli::PlatformHooks{
      .out = out, .err = err, .checkImage = cli::CheckImage, .openRecordFile = openRecordFile};
}

}  // namespace tzv::testing
