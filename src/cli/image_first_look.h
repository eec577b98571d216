// The first look at the image, before any device is touched: an image that
// cannot be used, one whose digest is not --expect-sha256's, or an interrupt
// during a long look ends the run here.
#pragma once

#include <optional>

#include "cli/image_check.h"
#include "cli/run_context.h"

namespace tzv::cli {

// Looks at the image into `image`. The exit status of a run that ends here
// (its lines and result written), or none when the run goes on.
std::optional<int> LookAtImage(RunContext& c, ImageFacts& image);

}  // namespace tzv::cli
