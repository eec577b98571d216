/*
 * Identifies a file by the device and inode numbers from stat or fstat, so two names of one file
 * compare equal.
 */
#include <sys/stat.h>

#include "cli/file_identity.h"

namespace tzv::cli {
namespace {

FileIdentity FromStat(const struct stat& info) {
  FileIdentity identity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
  struct stat null {};
  // Compares st_rdev, the device a node stands for, so another node of the null device counts too.
  identity.nullDevice =
      S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && null.st_rdev == info.st_rdev;
  return identity;
}

}  // namespace

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FromStat(info);
}

std::optional<FileIdentity> IdentityOfStandardStream(int stream) {
  struct stat info {};
  if (::fstat(stream, &info) != 0) return std::nullopt;
  return FromStat(info);
}

}  // namespace tzv::cli
