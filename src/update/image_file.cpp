#include "update/image_file.h"

#include "protocol/byte_text.h"

namespace tzv {
namespace {

// A path as a log line shows it: its UTF-8 kept, control bytes visible.
std::string ShownPath(std::string_view path) {
  return EscapeBytes(path, EscapedBytes::Controls, HexCase::Upper);
}

}  // namespace

std::string ImageOpenFailureLine(std::string_view path, std::string_view reason) {
  if (path.empty()) return "Error: No image file was given!!!\r\n";
  return "Error: Can't open " + ShownPath(path) + ": " + std::string(reason) + "!!!\r\n";
}

std::string ImageReadFailureLine(std::string_view path, std::string_view reason) {
  return "Error: Can't read " + ShownPath(path) + ": " + std::string(reason) + "!!!\r\n";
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
