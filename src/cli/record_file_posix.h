// The recording's file on POSIX: opened without waiting (a FIFO nobody reads
// is refused at once), written without blocking, so that giving up on a full
// pipe takes at most a tenth of a second.
#pragma once

#include <memory>
#include <string>

#include "cli/run_recorder.h"

namespace tzv::cli {

std::unique_ptr<RecordFile> OpenRecordFile(const std::string& path, std::string& error);

}  // namespace tzv::cli
