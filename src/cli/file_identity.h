// Which file a path names, whatever the spelling: a symlink, a hard link,
// "./", another case on Windows. The files tzv-flash writes are checked
// against the image and against its own outputs with it, so that no run can
// write over what it reads or mix a recording into its log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tzv::cli {

// The device and inode on POSIX; the volume's serial number and the file
// index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool nullDevice = false;  // the bit bucket: writing there mixes nothing
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index;
  }
};

// The file `path` names (links followed); none when there is none yet or it
// cannot be looked at. Never opens anything that could wait (a FIFO).
std::optional<FileIdentity> IdentityOfPath(const std::string& path);

// The file behind standard output (1) or standard error (2), when the system
// can tell.
std::optional<FileIdentity> IdentityOfStandardStream(int stream);

}  // namespace tzv::cli
