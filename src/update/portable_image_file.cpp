// Images where only the C++ library is at hand (the Windows build): the path
// must name a regular file, which a stream then reads. There are no FIFOs in
// such file systems to block the open.
#include <filesystem>
#include <fstream>

#include "update/image_file.h"

namespace tzv {
namespace {

class StreamImageFile : public ImageFile {
 public:
  explicit StreamImageFile(std::filesystem::path path)
      : path_(std::move(path)), stream_(path_, std::ios::binary) {}

  bool is_open() const { return stream_.is_open(); }

  std::optional<std::uint64_t> Size() override {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path_, error);
    if (error) {
      failure_ = error.message();
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
  }

  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    stream_.read(reinterpret_cast<char*>(buffer.data()),
                 static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = stream_.gcount();
    if (stream_.bad()) {
      failure_ = "read error";
      return std::nullopt;
    }
    stream_.clear();
    return static_cast<std::size_t>(got);
  }

  bool Rewind() override {
    stream_.clear();
    if (stream_.seekg(0)) return true;
    failure_ = "cannot go back to its start";
    return false;
  }

 private:
  std::filesystem::path path_;
  std::ifstream stream_;
};

}  // namespace

ImageOpenResult OpenImageFile(const std::string& path) {
  if (path.empty()) return {nullptr, "No such file or directory"};
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return {nullptr, error.message()};
  if (!std::filesystem::is_regular_file(status)) return {nullptr, kNotRegularFileReason};
  auto file = std::make_unique<StreamImageFile>(path);
  if (!file->is_open()) return {nullptr, "cannot be opened for reading"};
  return {std::move(file), {}};
}

}  // namespace tzv
