// The "Browse" file dialog behind a seam, so that tests can answer for it.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "ui/window_decisions.h"

namespace tzv {

// The chosen file's full path; nothing when the dialog was cancelled or failed.
using FileChooser =
    std::function<std::optional<std::string>(HWND owner, const FileDialogRequest& request)>;

// GetOpenFileNameA with the request's filter, default extension, initial
// name and flags.
std::optional<std::string> RunOpenFileDialog(HWND owner, const FileDialogRequest& request);

// "a|b|c||" as the system wants it: "a\0b\0c\0\0".
std::string SystemFilterText(const std::string& filter);

}  // namespace tzv
