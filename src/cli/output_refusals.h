// The files tzv-flash writes are never what it reads nor where its own lines
// go: a --record or --sim-save that is the image (by any name: a symlink, a
// hard link), the replayed recording, the other output, or standard output or
// error is refused before anything is opened for writing.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_options.h"

namespace tzv::cli {

// The reason to refuse the run (one line, without "tzv-flash: " and line
// end), or none.
std::optional<std::string> OutputRefusal(const CliOptions& options);

// True when `output` is the image file itself (for the files --sim-save
// names only once the devices are known).
bool IsTheImage(const std::string& output, const std::string& image);

}  // namespace tzv::cli
