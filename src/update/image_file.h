// The image being written: a regular file, read from the start to its end in
// blocks. Anything else (a FIFO, a device node, a socket, a directory) is no
// image and is refused without waiting on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/update_protocol.h"

namespace tzv {

// Why a path is refused when the system gives no reason of its own.
inline constexpr const char* kNotRegularFileReason = "not a regular file";
// Why a file of no bytes is refused: the device would be told a length of 0,
// answer with a request for data, and the update would end as a success with
// nothing written.
inline constexpr const char* kEmptyFileReason = "the file is empty";

class ImageFile {
 public:
  virtual ~ImageFile() = default;

  // The file's length at this moment, or nothing when it cannot be had.
  virtual std::optional<std::uint64_t> Size() = 0;

  // Reads the next bytes into `buffer`: fewer than asked only at the end of
  // the file; nothing when the read fails, and `failure()` says why.
  virtual std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;

  // Back to the first byte, for a second reading of the same open file;
  // false when that fails, and `failure()` says why.
  virtual bool Rewind() = 0;

  const std::string& failure() const { return failure_; }

 protected:
  std::string failure_;
};

struct ImageOpenResult {
  std::unique_ptr<ImageFile> file;  // null when refused
  std::string reason;               // the system's reason, or kNotRegularFileReason
};

// Opens `path` for reading, never blocking on what it names.
ImageOpenResult OpenImageFile(const std::string& path);

// One reading of an image from where the file stands to its end, with the
// SHA-256 of the bytes read.
struct ImageReading {
  enum class End {
    Whole,     // every byte was read
    Failed,    // a read failed: the file's `failure()` says why
    Stopped,   // `stop` said so before a read
    TooLarge,  // more bytes than a length can carry: the reading stopped there
  };
  End end = End::Whole;
  std::uint64_t bytes = 0;
  std::string sha256;  // lower-case hex of the bytes read
};

// The one loop that reads an image through: the update before its first
// command, and tzv-flash's look before any device is touched. `stop` (if
// given) is asked before each read, as a large image takes a while.
ImageReading ReadImage(ImageFile& file, const std::function<bool()>& stop = {});

// Log lines about an image, naming its path with control bytes shown as
// `\xNN`, so that a file name cannot forge a line of the log:
// "Error: Can't open PATH: REASON!!!\r\n" (or that no path was given),
std::string ImageOpenFailureLine(std::string_view path, std::string_view reason);
// A path as a log line shows it: its UTF-8 kept, control bytes visible, so
// that a file's name never drives the operator's terminal.
std::string ShownImagePath(std::string_view path);
// An image that opened and was read whole, but is not the one expected.
std::string ImageDigestMismatchLine(std::string_view path, std::string_view sha256,
                                    std::string_view expected);
// "Error: Can't read PATH: REASON!!!\r\n",
std::string ImageReadFailureLine(std::string_view path, std::string_view reason);
// "Error: PATH changed while it was being written!!!\r\n".
std::string ImageChangedLine(std::string_view path);

// What the log says of an image refused before the device sees a command:
// the kind's "Can't open ... file" line and the reason line, or the too-large
// line alone. The abort line follows them. The window and tzv-flash both
// print exactly these.
std::vector<std::string> ImageRefusalLines(UpdateTarget target, std::string_view path,
                                           std::string_view reason, bool tooLarge);

}  // namespace tzv
