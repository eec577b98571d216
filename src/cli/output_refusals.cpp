#include "cli/output_refusals.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/file_identity.h"
#include "update/system_path.h"

namespace tzv::cli {
namespace {

bool Same(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
  return a && b && *a == *b;
}

// For files that are not there yet: the same place by name.
bool SameName(const std::string& a, const std::string& b) {
  std::error_code error;
  const std::filesystem::path first =
      std::filesystem::weakly_canonical(PathFromSystemText(a), error);
  if (error) return false;
  const std::filesystem::path second =
      std::filesystem::weakly_canonical(PathFromSystemText(b), error);
  return !error && first == second;
}

}  // namespace

bool IsTheImage(const std::string& output, const std::string& image) {
  return Same(IdentityOfPath(output), IdentityOfPath(image));
}

std::optional<std::string> OutputRefusal(const CliOptions& options) {
  std::vector<std::pair<const char*, const std::string*>> outputs;
  if (!options.record.empty()) outputs.emplace_back("--record", &options.record);
  if (!options.simSave.empty()) outputs.emplace_back("--sim-save", &options.simSave);
  if (!options.log.empty()) outputs.emplace_back("--log", &options.log);
  const std::optional<FileIdentity> image = IdentityOfPath(options.image);
  const std::optional<FileIdentity> replay = IdentityOfPath(options.replay);
  const std::optional<FileIdentity> out = IdentityOfStandardStream(1);
  const std::optional<FileIdentity> err = IdentityOfStandardStream(2);
  for (const auto& [option, path] : outputs) {
    const std::optional<FileIdentity> file = IdentityOfPath(*path);
    if (!file) continue;  // not there yet: nothing it could be
    if (Same(file, image))
      return std::string(option) + ' ' + *path + " is the image file; it would be written over";
    if (Same(file, replay)) return std::string(option) + " and --replay name the same file";
    // The bit bucket takes anything from anyone.
    if (file->nullDevice) continue;
    if (Same(file, out))
      return std::string(option) + ' ' + *path + " is where tzv-flash's standard output goes";
    if (Same(file, err))
      return std::string(option) + ' ' + *path + " is where tzv-flash's standard error goes";
  }
  if (!options.record.empty() && !options.simSave.empty() &&
      (Same(IdentityOfPath(options.record), IdentityOfPath(options.simSave)) ||
       SameName(options.record, options.simSave)))
    return "--record and --sim-save name the same file";
  return std::nullopt;
}

}  // namespace tzv::cli
