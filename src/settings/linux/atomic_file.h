// Whole-file reads and atomic replacement of small files, and the advisory
// lock that serialises writers in different processes.
#pragma once

#include <filesystem>
#include <string>

namespace tzv {

enum class ReadStatus {
  Read,     // `bytes` holds the whole file
  Missing,  // there is no such file
  Failed,   // it exists (or may) but could not be read
};

struct FileContents {
  ReadStatus status = ReadStatus::Failed;
  std::string bytes;
};

// Settings files, and exports of the key, are a few KiB; anything larger is not
// one of ours and is not read (nor replaced). Reading holds every line of a
// file as an entry, so this also bounds what a hostile file can cost.
inline constexpr std::size_t kMaxFileSize = 1024 * 1024;

// A regular file only (through symbolic links); a FIFO, a device or a folder
// fails at once, without waiting.
FileContents ReadWholeFile(const std::filesystem::path& file);

// Writes `contents` to `<file>.tmp` in the same folder, flushes it to disk and
// renames it over `file`, so a reader sees the old file or the new one and never
// a mix. A temporary file left by an earlier crash is replaced. The new file
// keeps the permission bits of the old one. Callers hold a FileLock.
bool ReplaceFileAtomically(const std::filesystem::path& file, const std::string& contents);

std::filesystem::path TemporaryFileFor(const std::filesystem::path& file);

// An exclusive flock(2) on a lock file that is never replaced, held until
// destruction. Waits for a holder in another process or object.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lockFile);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tzv
