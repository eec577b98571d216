#include "update/memory_image.h"

#include <algorithm>
#include <cstring>

namespace tzv {
namespace {

class MemoryImageFile : public ImageFile {
 public:
  explicit MemoryImageFile(ImageBytes bytes) : bytes_(std::move(bytes)) {}

  std::optional<std::uint64_t> Size() override { return bytes_->size(); }

  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_->size() - position_);
    if (n > 0) std::memcpy(buffer.data(), bytes_->data() + position_, n);
    position_ += n;
    return n;
  }

  bool Rewind() override {
    position_ = 0;
    return true;
  }

 private:
  const ImageBytes bytes_;
  std::size_t position_ = 0;
};

}  // namespace

ImageOpenResult OpenMemoryImage(ImageBytes bytes) {
  ImageOpenResult result;
  if (!bytes) {
    result.reason = "no image";
    return result;
  }
  result.file = std::make_unique<MemoryImageFile>(std::move(bytes));
  return result;
}

ImageBytes ReadImageIntoMemory(const std::string& path, std::uint64_t limit, std::string& reason) {
  ImageOpenResult opened = OpenImageFile(path);
  if (!opened.file) {
    reason = opened.reason;
    return nullptr;
  }
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  const std::optional<std::uint64_t> size = opened.file->Size();
  if (size && *size <= limit) bytes->reserve(static_cast<std::size_t>(*size));
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const std::optional<std::size_t> n = opened.file->Read(buffer);
    if (!n) {
      reason = opened.file->failure();
      return nullptr;
    }
    if (*n == 0) break;
    if (bytes->size() + *n > limit) {
      reason = "larger than " + std::to_string(limit) + " bytes";
      return nullptr;
    }
    bytes->insert(bytes->end(), buffer, buffer + *n);
  }
  return bytes;
}

}  // namespace tzv
