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
  // The per-board values' marks are written too: one of them lost to
  // another output's lines would give its value to a second board.
  std::string marks;
  if (!options.patchValues.empty()) {
    marks = options.patchValues + ".used";
    outputs.emplace_back("the marks file", &marks);
  }
  const std::optional<FileIdentity> image = IdentityOfPath(options.image);
  const std::optional<FileIdentity> replay = IdentityOfPath(options.replay);
  const std::optional<FileIdentity> values = IdentityOfPath(options.patchValues);
  const std::optional<FileIdentity> out = IdentityOfStandardStream(1);
  const std::optional<FileIdentity> err = IdentityOfStandardStream(2);
  for (const auto& [option, path] : outputs) {
    const std::optional<FileIdentity> file = IdentityOfPath(*path);
    if (!file) continue;  // not there yet: nothing it could be
    if (Same(file, image))
      return std::string(option) + ' ' + *path + " is the image file; it would be written over";
    if (Same(file, replay)) return std::string(option) + " and --replay name the same file";
    if (Same(file, values))
      return std::string(option) + ' ' + *path +
             " is the --patch-values file; it would be written over";
    // The bit bucket takes anything from anyone.
    if (file->nullDevice) continue;
    if (Same(file, out))
      return std::string(option) + ' ' + *path + " is where tzv-flash's standard output goes";
    if (Same(file, err))
      return std::string(option) + ' ' + *path + " is where tzv-flash's standard error goes";
  }
  // Two outputs in one file: the log's lines among the values' marks.
  if (!marks.empty() && !options.log.empty() &&
      (Same(IdentityOfPath(options.log), IdentityOfPath(marks)) || SameName(options.log, marks)))
    return "--log " + options.log + " is the marks file of --patch-values (" + marks +
           "); it would be written over";
  if (!options.record.empty() && !options.simSave.empty() &&
      (Same(IdentityOfPath(options.record), IdentityOfPath(options.simSave)) ||
       SameName(options.record, options.simSave)))
    return "--record and --sim-save name the same file";
  return std::nullopt;
}

}  // namespace tzv::cli
