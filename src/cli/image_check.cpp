#include "cli/image_check.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "cli/flash_command.h"
#include "protocol/update_protocol.h"
#include "update/image_file.h"

namespace tzv::cli {
namespace {

// The standard library's stream as an image: what the portable look reads.
class StreamImageFile : public ImageFile {
 public:
  explicit StreamImageFile(std::ifstream& stream) : stream_(stream) {}

  std::optional<std::uint64_t> Size() override { return std::nullopt; }
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (!stream_) {
      if (stream_.eof()) return 0;
      failure_ = std::make_error_code(std::errc::io_error).message();
      return std::nullopt;
    }
    stream_.read(reinterpret_cast<char*>(buffer.data()),
                 static_cast<std::streamsize>(buffer.size()));
    return static_cast<std::size_t>(stream_.gcount());
  }
  bool Rewind() override { return false; }

 private:
  std::ifstream& stream_;
};

// The facts of an opened image whose size is known to fit: its bytes, read
// through once.
ImageFacts ReadFacts(ImageFile& file, const std::atomic<bool>* stop) {
  ImageFacts facts;
  const ImageReading reading = ReadImage(file, [stop] { return stop && stop->load(); });
  facts.bytes = reading.bytes;
  switch (reading.end) {
    case ImageReading::End::Stopped:
      facts.interrupted = true;
      return facts;
    case ImageReading::End::Failed:
      facts.reason = file.failure();
      return facts;
    case ImageReading::End::TooLarge:
      // Grown past what a length can carry while it was read.
      facts.tooLarge = true;
      facts.usable = true;
      return facts;
    case ImageReading::End::Whole:
      break;
  }
  if (facts.bytes == 0) {
    // Judged by the bytes read, as the update judges them: a /proc file says
    // 0 and has some.
    facts.reason = kEmptyFileReason;
    return facts;
  }
  facts.sha256 = reading.sha256;
  facts.usable = true;
  return facts;
}

ImageFacts TooLarge(std::uint64_t bytes) {
  ImageFacts facts;
  facts.bytes = bytes;
  facts.tooLarge = true;
  facts.usable = true;
  return facts;
}

ImageFacts Refused(std::string reason) {
  ImageFacts facts;
  facts.reason = std::move(reason);
  return facts;
}

}  // namespace

ImageFacts CheckImage(const std::string& path, const std::atomic<bool>* stop) {
  // The same open as the worker's: a regular file only, never waited on, and
  // checked once open, so a path swapped in between is caught too. A name the
  // update can open is one the look accepts, and the other way round.
  ImageOpenResult opened = OpenImageFile(path);
  if (!opened.file) return Refused(opened.reason);
  ImageFile& file = *opened.file;
  const std::optional<std::uint64_t> size = file.Size();
  if (!size) return Refused(file.failure());
  if (!PaddedLength(*size)) return TooLarge(*size);
  return ReadFacts(file, stop);
}

ImageFacts CheckImagePortable(const std::string& path, const std::atomic<bool>* stop) {
  if (path.empty()) {
    return Refused(std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return Refused(error.message());
  if (!std::filesystem::is_regular_file(status)) return Refused(kNotRegularFileReason);
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && !PaddedLength(size)) return TooLarge(size);
  errno = 0;
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    // The standard library keeps the system's reason to itself; errno mostly has it.
    return Refused(errno != 0 ? std::strerror(errno) : "cannot be opened");
  }
  StreamImageFile file(stream);
  return ReadFacts(file, stop);
}

std::optional<int> LookAtImage(RunContext& c, ImageFacts& image) {
  image = c.console.checkImage ? c.console.checkImage(c.options.image, &c.interrupted)
                               : CheckImagePortable(c.options.image, &c.interrupted);
  if (image.interrupted) {
    // Nothing was sent, and the image was never found usable.
    c.output.Err("tzv-flash: interrupted\n");
    c.report.Result(nullptr, RunStatus::Interrupted, kExitUsage, image, 0);
    return kExitUsage;
  }
  if (image.usable && !image.tooLarge && !c.options.expectSha256.empty() &&
      image.sha256 != c.options.expectSha256) {
    // Not the image this run is meant to write: no device is touched. The
    // file opened and was read whole, so its lines say so, not that it
    // could not be opened, and its size stays known.
    c.report.Log(nullptr,
                 ImageDigestMismatchLine(c.options.image, image.sha256, c.options.expectSha256));
    c.report.Log(nullptr, log_line::kAbort);
    c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, image, 0);
    return kExitUsage;
  }
  if (!image.usable || image.tooLarge) {
    // The lines the window's worker logs for the same image.
    for (const std::string& line :
         ImageRefusalLines(c.options.target, c.options.image, image.reason, image.tooLarge)) {
      c.report.Log(nullptr, line);
    }
    c.report.Log(nullptr, log_line::kAbort);
    c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, image, 0);
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace tzv::cli
