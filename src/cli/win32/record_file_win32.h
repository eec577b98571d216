// The file of --record on Windows: the system's file, opened by its ANSI name
// as the image is. A write held by a pipe nobody empties is cancelled at
// GiveUp where the system can (Vista and later); elsewhere the recorder lets
// its writer go, which holds no lock the process's end needs.
#pragma once

#include <memory>
#include <string>

#include "cli/run_recorder.h"

namespace tzv::cli {

std::unique_ptr<RecordFile> OpenRecordFileWin32(const std::string& path, std::string& error);

}  // namespace tzv::cli
