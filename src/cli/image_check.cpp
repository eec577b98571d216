#include "cli/image_check.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "protocol/update_protocol.h"
#include "update/image_file.h"
#include "update/sha256.h"

namespace tzv::cli {

ImageFacts CheckImagePortable(const std::string& path, const std::atomic<bool>* stop) {
  ImageFacts facts;
  if (path.empty()) {
    facts.reason = std::make_error_code(std::errc::no_such_file_or_directory).message();
    return facts;
  }
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) {
    facts.reason = error.message();
    return facts;
  }
  if (!std::filesystem::is_regular_file(status)) {
    facts.reason = kNotRegularFileReason;
    return facts;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && !PaddedLength(size)) {
    facts.bytes = size;
    facts.tooLarge = true;
    facts.usable = true;
    return facts;
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // The standard library keeps the system's reason to itself; errno mostly has it.
    facts.reason = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return facts;
  }
  Sha256 hash;
  std::array<char, 64 * 1024> buffer{};
  while (file) {
    if (stop && stop->load()) {
      facts.interrupted = true;
      return facts;
    }
    file.read(buffer.data(), buffer.size());
    const auto got = static_cast<std::size_t>(file.gcount());
    hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), got));
    facts.bytes += got;
  }
  if (!file.eof()) {
    facts.reason = std::make_error_code(std::errc::io_error).message();
    return facts;
  }
  if (facts.bytes == 0) {
    // Judged by the bytes read, as the update judges them.
    facts.reason = kEmptyFileReason;
    return facts;
  }
  facts.sha256 = hash.HexDigest();
  facts.usable = true;
  return facts;
}

}  // namespace tzv::cli
