// tzv-flash's look at the image before any device is touched: only a regular
// file is an image, and nothing here ever waits on what the path names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tzv::cli {

struct ImageFacts {
  bool usable = false;
  std::string reason;  // when not usable: the system's, or "not a regular file"
  std::uint64_t bytes = 0;
  std::string sha256;     // lower-case hex of the whole file
  bool tooLarge = false;  // usable as a file, but beyond what a length can carry: not hashed
};

// The system's own look (POSIX: opened without blocking, then checked on
// the open descriptor, so a path swapped in between is caught too).
ImageFacts CheckImage(const std::string& path);

// The look from the standard library alone: the path's kind first, and only a
// regular file is opened. What a platform without its own look uses.
ImageFacts CheckImagePortable(const std::string& path);

}  // namespace tzv::cli
