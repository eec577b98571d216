// The per-board values the options name (--patch-*), made ready for a run:
// the values read and checked, their marks opened, the image's place for
// them checked against its bytes.
#pragma once

#include <memory>
#include <string>

#include "cli/cli_options.h"
#include "station/value_source.h"
#include "update/memory_image.h"

namespace tzv::cli {

struct PreparedValues {
  std::unique_ptr<station::ValueSource> source;  // null: the options give no values
  std::uint64_t offset = 0;
  std::string marksName;  // the marks file as the operator's lines name it
};

// False with one line in `error` (no line end) when the values cannot be
// read, their marks cannot be opened, or a value would not go where it is
// to go in `image` (outside it, or not on the --patch-expect bytes).
bool PrepareValues(const CliOptions& options, const ImageBytes& image, PreparedValues& prepared,
                   std::string& error);

}  // namespace tzv::cli
