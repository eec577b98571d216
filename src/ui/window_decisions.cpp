/*
 * Holds the window's choices apart from any window calls: they work on settings, check states and
 * text, and the dialog applies the results. Kinds are stored as the ids of their buttons, and each
 * kind has its own stored path. The filter text from BrowseRequest is split by ParseFilterList
 * before it goes to the system.
 */
#include "ui/window_decisions.h"

#include <filesystem>
#include <system_error>

#include "ui/resource_ids.h"
#include "update/system_path.h"

namespace tzv {
namespace {
constexpr std::uint32_t kLoaderKind = IDC_LOADER;
constexpr std::uint32_t kAppKind = IDC_APP;
}  // namespace

std::uint32_t KindToCheckAtStart(SettingsStore& settings) {
  // A range test works because the two ids are neighbours, 1032 and 1033. A third kind would need
  // an adjoining id or another test.
  if (settings.ReadDword(kFirmwareValue) >= kLoaderKind &&
      settings.ReadDword(kFirmwareValue) <= kAppKind) {
    return settings.ReadDword(kFirmwareValue);
  }
  return kAppKind;
}

std::optional<std::string> PathToShowAtStart(SettingsStore& settings) {
  if (settings.ReadDword(kFirmwareValue) == kLoaderKind) {
    return settings.ReadString(kLoaderPathValue);
  }
  if (settings.ReadDword(kFirmwareValue) == kAppKind) {
    return settings.ReadString(kAppPathValue);
  }
  // With neither kind stored, KindToCheckAtStart still picks the application, but the path box
  // gets no text.
  return std::nullopt;
}

std::optional<std::string> ChooseFirmwareKind(SettingsStore& settings, int id) {
  switch (id) {
    case IDC_LOADER:
      settings.WriteDword(kFirmwareValue, kLoaderKind);
      return settings.ReadString(kLoaderPathValue);
    case IDC_APP:
      settings.WriteDword(kFirmwareValue, kAppKind);
      return settings.ReadString(kAppPathValue);
    default:
      return std::nullopt;
  }
}

void StoreBrowsedPath(SettingsStore& settings, bool loaderChecked, bool appChecked,
                      const std::string& path) {
  // The loader wins if both are checked, the same order as in TargetForKinds.
  if (loaderChecked) {
    settings.WriteString(kLoaderPathValue, path);
  } else if (appChecked) {
    settings.WriteString(kAppPathValue, path);
  }
}

UpdateTarget TargetForKinds(bool loaderChecked, bool appChecked) {
  if (loaderChecked) return TargetLoader;
  if (appChecked) return TargetApp;
  return TargetNone;
}

FileDialogRequest BrowseRequest() {
  return FileDialogRequest{
      true,
      "dat;bin",
      "*.dat;*.bin",
      kOfnHideReadOnly | kOfnOverwritePrompt,
      "Data & Binary Files(*.dat;*.bin)|*.dat;*.bin|Data Files(*.dat)|*.dat|"
      "Plain Binary Files(*.bin)|*.bin|All Files(*.*)|*.*||",
      true,
      {},
  };
}

// The file in the box need not exist: "C:\fw\new.bin" gives "C:\fw" if that is a folder. Otherwise
// the last chosen folder is tried, and an empty result means no suggestion.
std::string BrowseStartFolder(const std::string& pathInBox, const std::string& lastChosenFolder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!pathInBox.empty()) {
    fs::path inBox = fs::absolute(PathFromSystemText(pathInBox), error).lexically_normal();
    // "folder/" names the folder itself.
    if (!inBox.has_filename()) inBox = inBox.parent_path();
    if (!error) {
      if (fs::is_directory(inBox, error)) return SystemTextFromPath(inBox);
      const fs::path folder = inBox.parent_path();
      if (!folder.empty() && fs::is_directory(folder, error)) return SystemTextFromPath(folder);
    }
  }
  if (!lastChosenFolder.empty() && fs::is_directory(PathFromSystemText(lastChosenFolder), error)) {
    return lastChosenFolder;
  }
  return {};
}

std::string FolderOf(const std::string& chosenFile) {
  std::error_code error;
  const std::filesystem::path file =
      std::filesystem::absolute(PathFromSystemText(chosenFile), error);
  // An empty text tells the caller that the path could not be made absolute.
  if (error) return {};
  return SystemTextFromPath(file.parent_path());
}

std::vector<FileFilter> ParseFilterList(std::string_view filter) {
  std::vector<std::string_view> fields;
  // "Data|*.dat;*.bin||" gives the fields "Data" and "*.dat;*.bin", then stops at the empty one.
  while (!filter.empty()) {
    const std::size_t bar = filter.find('|');
    const std::string_view field = filter.substr(0, bar);
    // An empty field ends the list ("||").
    if (field.empty()) break;
    fields.push_back(field);
    if (bar == std::string_view::npos) break;
    filter.remove_prefix(bar + 1);
  }
  std::vector<FileFilter> filters;
  // Fields are taken in pairs, so a last description without patterns is dropped.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    FileFilter choice{std::string(fields[i]), {}};
    std::string_view patterns = fields[i + 1];
    while (!patterns.empty()) {
      const std::size_t semicolon = patterns.find(';');
      const std::string_view pattern = patterns.substr(0, semicolon);
      // Stray semicolons add no empty pattern: "*.dat;;*.bin" gives two.
      if (!pattern.empty()) choice.patterns.emplace_back(pattern);
      if (semicolon == std::string_view::npos) break;
      patterns.remove_prefix(semicolon + 1);
    }
    filters.push_back(std::move(choice));
  }
  return filters;
}

}  // namespace tzv
