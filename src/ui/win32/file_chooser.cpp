/*
 * Turns a dialog request into the system's open dialog and its answer into an optional path.
 */
#include "ui/win32/file_chooser.h"

#include <commdlg.h>

#include <vector>

namespace tzv {

std::string SystemFilterText(const std::string& filter) {
  std::string text;
  for (const FileFilter& choice : ParseFilterList(filter)) {
    text += choice.description;
    // Appended as a character, because the string literal "\0" would add nothing.
    text += '\0';
    for (std::size_t i = 0; i < choice.patterns.size(); ++i) {
      if (i > 0) text += ';';
      text += choice.patterns[i];
    }
    text += '\0';
  }
  // The extra null ends the list: "Data|*.dat||" becomes "Data\0*.dat\0\0".
  text += '\0';
  return text;
}

std::optional<std::string> RunOpenFileDialog(HWND owner, const FileDialogRequest& request) {
  const std::string filter = SystemFilterText(request.filter);
  // Room for a long path; the initial name is where the dialog starts.
  std::vector<char> file(32768, '\0');
  // copy() writes no terminator; the zero-filled buffer and the byte held back supply it.
  request.initialFileName.copy(file.data(), file.size() - 1);
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrDefExt = request.defaultExtension.c_str();
  dialog.Flags = request.flags | OFN_EXPLORER;
  if (!GetOpenFileNameA(&dialog)) return std::nullopt;
  return std::string(file.data());
}

}  // namespace tzv
