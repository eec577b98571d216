// An image held in memory: read once from its file, then written into many
// boards exactly as it was, whatever happens to the file meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "update/image_file.h"

namespace tzv {

using ImageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Opens `bytes` as an image; each open reads from the first byte.
ImageOpenResult OpenMemoryImage(ImageBytes bytes);

// Reads the whole regular file at `path` into memory, never blocking on what
// it names. Null with `reason` set when it cannot be read, and when it holds
// more than `limit` bytes.
ImageBytes ReadImageIntoMemory(const std::string& path, std::uint64_t limit, std::string& reason);

}  // namespace tzv
