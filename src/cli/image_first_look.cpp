#include "cli/image_first_look.h"

#include <string>

#include "update/image_file.h"

namespace tzv::cli {

std::optional<int> LookAtImage(RunContext& c, ImageFacts& image) {
  image = c.console.checkImage ? c.console.checkImage(c.options.image, &c.interrupted)
                               : CheckImagePortable(c.options.image, &c.interrupted);
  if (image.interrupted) {
    // Nothing was sent, and the image was never found usable.
    c.output.Err("tzv-flash: interrupted\n");
    c.report.Result(nullptr, RunStatus::Interrupted, kExitUsage, image, 0);
    return kExitUsage;
  }
  if (image.usable && !image.tooLarge && !c.options.expectSha256.empty() &&
      image.sha256 != c.options.expectSha256) {
    // Not the image this run is meant to write: no device is touched. The
    // file opened and was read whole, so its lines say so, not that it
    // could not be opened, and its size stays known.
    c.report.Log(nullptr,
                 ImageDigestMismatchLine(c.options.image, image.sha256, c.options.expectSha256));
    c.report.Log(nullptr, log_line::kAbort);
    c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, image, 0);
    return kExitUsage;
  }
  if (!image.usable || image.tooLarge) {
    // The lines the window's worker logs for the same image.
    for (const std::string& line :
         ImageRefusalLines(c.options.target, c.options.image, image.reason, image.tooLarge)) {
      c.report.Log(nullptr, line);
    }
    c.report.Log(nullptr, log_line::kAbort);
    c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, image, 0);
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace tzv::cli
