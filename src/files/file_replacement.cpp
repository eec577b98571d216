#include "files/file_replacement.h"

#include <atomic>
#include <chrono>
#include <random>
#include <system_error>

namespace tzv::files {
namespace fs = std::filesystem;

namespace {

// Unlikely to meet a file already there, or another run's: a random part,
// and a count within the process.
std::string UniqueSuffix() {
  static std::atomic<unsigned> count{0};
  static const unsigned long long seed = [] {
    std::random_device device;
    return (static_cast<unsigned long long>(device()) << 32) ^
           static_cast<unsigned long long>(
               std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  std::string suffix = std::to_string(seed % 1000000007ULL);
  suffix += '-';
  suffix += std::to_string(count.fetch_add(1));
  return suffix;
}

}  // namespace

FileReplacement WrittenStraight(const fs::path& path) {
  return {path, path, true};
}

FileReplacement WrittenBeside(const fs::path& target, const fs::path& writeTo) {
  return {target, writeTo, false};
}

FileReplacement PlanReplacement(const fs::path& path) {
  std::error_code error;
  fs::path target = path;
  // Through a symlink to the file it names: the link is the operator's.
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    const fs::path resolved = fs::weakly_canonical(target, error);
    if (!error) target = resolved;
  }
  // Anything there but a regular file (a FIFO, a device, a Windows pipe or
  // device name the system cannot describe) is written straight.
  const fs::file_status status = fs::status(target, error);
  if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
    return WrittenStraight(path);
  fs::path name = ".";
  name += target.filename();
  name += ".tzv-" + UniqueSuffix() + ".part";
  return WrittenBeside(target, target.parent_path() / name);
}

bool FileReplacement::PutInPlace(std::string& error) const {
  if (inPlace) return true;
  std::error_code code;
  fs::rename(writeTo, target, code);
  if (!code) return true;
  error = code.message();
  Discard();
  return false;
}

void FileReplacement::Discard() const {
  if (inPlace) return;
  std::error_code ignored;
  fs::remove(writeTo, ignored);
}

}  // namespace tzv::files
