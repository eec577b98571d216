// tzv-flash's look at the image before any device is touched: only a regular
// file is an image, and nothing here ever waits on what the path names.
#pragma once

#include <cstdint>
#include <string>

namespace tzv::cli {

struct ImageFacts {
  bool usable = false;
  std::string reason;  // when not usable: the system's, or "not a regular file"
  std::uint64_t bytes = 0;
  std::string sha256;     // lower-case hex of the whole file
  bool tooLarge = false;  // usable as a file, but beyond what a length can carry: not hashed
};

// One implementation per platform.
ImageFacts CheckImage(const std::string& path);

// "Error: Can't open PATH: REASON!!!\r\n" with control bytes of the path shown
// as \xNN (or that no image was given).
std::string ImageRefusedLine(const std::string& path, const std::string& reason);

}  // namespace tzv::cli
