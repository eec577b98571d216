#include "cli/replaced_file.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include "update/system_path.h"

namespace tzv::cli {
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

Replacement PlanReplacement(const std::string& path) {
  // Windows' device namespace (a named pipe, a port): never a file to replace.
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return {path, path, true};
  std::error_code error;
  fs::path target = PathFromSystemText(path);
  // Through a symlink to the file it names: the link is the operator's.
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    const fs::path resolved = fs::weakly_canonical(target, error);
    if (!error) target = resolved;
  }
  // Anything there but a regular file (a FIFO, a device, a Windows pipe or
  // device name the system cannot describe) is written straight.
  const fs::file_status status = fs::status(target, error);
  if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
    return {path, path, true};
  // Built by appending: GCC 12 at -O3 on i686 sees overlapping copies in a
  // chain of concatenations.
  std::string name = ".";
  name += SystemTextFromPath(target.filename());
  name += ".tzv-";
  name += UniqueSuffix();
  name += ".part";
  const fs::path beside = target.parent_path() / PathFromSystemText(name);
  return {SystemTextFromPath(target), SystemTextFromPath(beside), false};
}

bool Replacement::PutInPlace(std::string& error) const {
  if (inPlace) return true;
  std::error_code code;
  fs::rename(PathFromSystemText(writeTo), PathFromSystemText(target), code);
  if (!code) return true;
  error = code.message();
  Discard();
  return false;
}

void Replacement::Discard() const {
  if (inPlace) return;
  std::error_code ignored;
  fs::remove(PathFromSystemText(writeTo), ignored);
}

}  // namespace tzv::cli
