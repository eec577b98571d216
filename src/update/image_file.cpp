#include "update/image_file.h"

#include <array>

#include "protocol/byte_text.h"
#include "update/sha256.h"

namespace tzv {
namespace {

std::string ShownPath(std::string_view path) {
  return ShownImagePath(path);
}

}  // namespace

std::string ShownImagePath(std::string_view path) {
  return EscapeBytes(path, EscapedBytes::Controls, HexCase::Upper);
}

ImageReading ReadImage(ImageFile& file, const std::function<bool()>& stop) {
  ImageReading reading;
  Sha256 hash;
  // On the stack and left unfilled (each read fills what it returns): an
  // image is read once per update, and the fuzz drive reads one per run.
  std::array<std::uint8_t, 64 * 1024> storage;
  const std::span<std::uint8_t> buffer(storage);
  for (;;) {
    if (stop && stop()) {
      reading.end = ImageReading::End::Stopped;
      return reading;
    }
    const std::optional<std::size_t> got = file.Read(buffer);
    if (!got) {
      reading.end = ImageReading::End::Failed;
      return reading;
    }
    if (*got == 0) break;
    hash.Update(buffer.first(*got));
    reading.bytes += *got;
    if (!PaddedLength(reading.bytes)) {
      reading.end = ImageReading::End::TooLarge;
      return reading;
    }
  }
  reading.sha256 = hash.HexDigest();
  return reading;
}

std::string ImageOpenFailureLine(std::string_view path, std::string_view reason) {
  if (path.empty()) return "Error: No image file was given!!!\r\n";
  return "Error: Can't open " + ShownPath(path) + ": " + std::string(reason) + "!!!\r\n";
}

std::string ImageReadFailureLine(std::string_view path, std::string_view reason) {
  return "Error: Can't read " + ShownPath(path) + ": " + std::string(reason) + "!!!\r\n";
}

std::string ImageDigestMismatchLine(std::string_view path, std::string_view sha256,
                                    std::string_view expected) {
  return "Error: " + ShownPath(path) + " is not the expected image: its SHA-256 is " +
         std::string(sha256) + ", not the expected " + std::string(expected) + "!!!\r\n";
}

std::string ImageChangedLine(std::string_view path) {
  return "Error: " + ShownPath(path) + " changed while it was being written!!!\r\n";
}

std::vector<std::string> ImageRefusalLines(UpdateTarget target, std::string_view path,
                                           std::string_view reason, bool tooLarge) {
  if (tooLarge) return {log_line::kTooLarge};
  return {target == TargetLoader ? log_line::kLoaderFileError : log_line::kAppFileError,
          ImageOpenFailureLine(path, reason)};
}

}  // namespace tzv
