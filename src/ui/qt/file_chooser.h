// The "Browse" file dialog behind a replaceable function, so that tests can
// choose a file or cancel without a dialog on the screen.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "ui/window_decisions.h"

class QWidget;

namespace tzv {

// Runs a modal file dialog over `owner` as `request` describes; the chosen
// file's full path, or nothing when the dialog was cancelled or failed.
using FileChooser =
    std::function<std::optional<QString>(QWidget* owner, const FileDialogRequest& request)>;

// The file dialog of the desktop (Qt's own where the platform has none).
std::optional<QString> RunFileDialog(QWidget* owner, const FileDialogRequest& request);

// The choices of a "description|patterns|...||" filter as Qt name filters:
// each description as it stands, then its patterns in parentheses, which the
// dialog hides.
QStringList NameFilters(const FileDialogRequest& request);

}  // namespace tzv
