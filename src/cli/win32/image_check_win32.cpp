// tzv-flash.exe's look at the image: the same open as the worker's (the ANSI
// path as fopen takes it), so a name that the update can open is one that
// the check accepts, and the other way round.
#include <array>

#include "cli/image_check.h"
#include "protocol/update_protocol.h"
#include "update/image_file.h"
#include "update/sha256.h"

namespace tzv::cli {

ImageFacts CheckImage(const std::string& path, const std::atomic<bool>* stop) {
  ImageFacts facts;
  ImageOpenResult opened = OpenImageFile(path);
  if (!opened.file) {
    facts.reason = opened.reason;
    return facts;
  }
  ImageFile& file = *opened.file;
  const std::optional<std::uint64_t> size = file.Size();
  if (!size) {
    facts.reason = file.failure();
    return facts;
  }
  if (!PaddedLength(*size)) {
    facts.bytes = *size;
    facts.tooLarge = true;
    facts.usable = true;
    return facts;
  }
  Sha256 hash;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    if (stop && stop->load()) {
      facts.interrupted = true;
      return facts;
    }
    const std::optional<std::size_t> got = file.Read(buffer);
    if (!got) {
      facts.reason = file.failure();
      return facts;
    }
    if (*got == 0) break;
    hash.Update(std::span<const std::uint8_t>(buffer.data(), *got));
    facts.bytes += *got;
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
