// The image before any device is touched: what its file is (ImageFacts, from
// a look that never waits on what the path names) and the run's first look,
// which may end the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/interruption.h"

namespace tzv::cli {

// tzv-flash's look at the image before any device is touched: only a regular
// file is an image, and nothing here ever waits on what the path names.

// What the look found the image to be: one verdict, each with the facts it
// leaves known.
enum class ImageVerdict {
  NotLooked,    // no look was made: nothing is known of the image
  Usable,       // read whole: its bytes and digest are known
  Refused,      // no image the update can use: `reason` says why
  TooLarge,     // a file, beyond what a length can carry: its size known, not hashed
  Interrupted,  // the interrupt came before the look was done
};

struct ImageFacts {
  ImageVerdict verdict = ImageVerdict::NotLooked;
  std::string reason;  // Refused: the system's, or "not a regular file"
  std::uint64_t bytes = 0;
  std::string sha256;  // once read whole: lower-case hex of the whole file

  bool usable() const { return verdict == ImageVerdict::Usable; }
  // The size in `bytes` is the file's: the look got that far.
  bool sizeKnown() const { return usable() || verdict == ImageVerdict::TooLarge; }
};

// The system's own look: the image opened as the update opens it (POSIX:
// without blocking, then checked on the open descriptor, so a path swapped in
// between is caught too).
// A large image takes a while: an interrupt (`stop` happened) ends the look early.
ImageFacts CheckImage(const std::string& path, const Interruption* stop = nullptr);

// The first look at the image, before any device is touched: an image that
// cannot be used, one whose digest is not --expect-sha256's, or an interrupt
// during a long look ends the run here.

struct RunContext;

// Looks at the image into `image`. The exit status of a run that ends here
// (its lines and result written), or none when the run goes on.
std::optional<int> LookAtImage(RunContext& c, ImageFacts& image);

}  // namespace tzv::cli
