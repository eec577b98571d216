// The image before any device is touched: what its file is (ImageFacts, from
// a look that never waits on what the path names) and the run's first look,
// which may end the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tzv::cli {

// tzv-flash's look at the image before any device is touched: only a regular
// file is an image, and nothing here ever waits on what the path names.

struct ImageFacts {
  bool usable = false;
  std::string reason;  // when not usable: the system's, or "not a regular file"
  std::uint64_t bytes = 0;
  std::string sha256;        // lower-case hex of the whole file
  bool tooLarge = false;     // usable as a file, but beyond what a length can carry: not hashed
  bool interrupted = false;  // `stop` was set before the look was done
};

// The system's own look: the image opened as the update opens it (POSIX:
// without blocking, then checked on the open descriptor, so a path swapped in
// between is caught too).
// A large image takes a while: `stop`, when set, ends the look early.
ImageFacts CheckImage(const std::string& path, const std::atomic<bool>* stop = nullptr);

// The first look at the image, before any device is touched: an image that
// cannot be used, one whose digest is not --expect-sha256's, or an interrupt
// during a long look ends the run here.

struct RunContext;

// Looks at the image into `image`. The exit status of a run that ends here
// (its lines and result written), or none when the run goes on.
std::optional<int> LookAtImage(RunContext& c, ImageFacts& image);

}  // namespace tzv::cli
