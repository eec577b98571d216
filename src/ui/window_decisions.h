// What the main window decides, apart from any toolkit: which kind and path it
// shows at start, what a click on a kind button and a file chosen with
// "Browse" store, which update "Upgrade" starts, and what the file dialog
// offers. The Qt window and the Windows window both call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/update_protocol.h"
#include "settings/settings_store.h"

namespace tzv {

// OnInitDialog: the id of the kind button to check. "Firmware" is read afresh
// for each test (lower bound, upper bound, the id itself), so up to three
// reads; anything outside IDC_LOADER..IDC_APP checks IDC_APP.
std::uint32_t KindToCheckAtStart(SettingsStore& settings);

// OnInitDialog: the text for the image-path box, or nothing when the box stays
// as it is. "Firmware" is read afresh for each test (IDC_LOADER, then IDC_APP).
std::optional<std::string> PathToShowAtStart(SettingsStore& settings);

// OnFirmwareKind: stores the clicked kind as "Firmware" and gives that kind's
// stored path for the box (empty when none is stored). Nothing is stored and
// nothing shown for an id other than IDC_LOADER and IDC_APP.
std::optional<std::string> ChooseFirmwareKind(SettingsStore& settings, int id);

// OnBrowse, after a file was chosen: stores `path` as "loader_Path" when
// "Loader" is checked, else as "app_Path" when "App" is; else nothing.
void StoreBrowsedPath(SettingsStore& settings, bool loaderChecked, bool appChecked,
                      const std::string& path);

// OnUpgrade: the target of the first checked kind button, IDC_LOADER before
// IDC_APP; TargetNone when neither is checked.
UpdateTarget TargetForKinds(bool loaderChecked, bool appChecked);

// The "Browse" file dialog, with the arguments the window gives it.
struct FileDialogRequest {
  bool open = true;
  std::string defaultExtension;
  std::string initialFileName;
  std::uint32_t flags = 0;
  std::string filter;  // "description|patterns|...||"
  bool vistaStyle = true;
  // The folder the dialog opens in; empty: the dialog's own choice.
  std::string initialFolder;
};

inline constexpr std::uint32_t kOfnOverwritePrompt = 0x2;
inline constexpr std::uint32_t kOfnHideReadOnly = 0x4;

FileDialogRequest BrowseRequest();

// The folder "Browse" opens in, as the system's file dialog remembers where
// the operator was: the folder of the path in the box (the box itself when it
// names a folder; a relative path counts from the working folder), else
// `lastChosenFolder`; each only when it is an existing folder. Empty when
// neither is.
std::string BrowseStartFolder(const std::string& pathInBox, const std::string& lastChosenFolder);

// The folder of a file chosen with "Browse", to start in next time.
std::string FolderOf(const std::string& chosenFile);

struct FileFilter {
  std::string description;
  std::vector<std::string> patterns;  // "*.dat", "*.bin", ...
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// Splits a "description|patterns|...||" filter list into its choices; the
// patterns of one choice are separated by ';'. An unpaired description at the
// end is dropped, as the system's file dialog drops it.
std::vector<FileFilter> ParseFilterList(std::string_view filter);

}  // namespace tzv
