/*
 * Turns a plain request into a modal QFileDialog and its outcome into an optional path. The dialog
 * lives for one call and no state is kept here, so the caller remembers the last folder.
 */
#include "ui/qt/file_chooser.h"

#include <QByteArray>
#include <QFile>
#include <QFileDialog>

namespace tzv {

QStringList NameFilters(const FileDialogRequest& request) {
  QStringList filters;
  for (const FileFilter& choice : ParseFilterList(request.filter)) {
    QStringList patterns;
    for (const std::string& pattern : choice.patterns) patterns << QString::fromStdString(pattern);
    // Both markers are filled in one pass, so a "%1" inside a description stays as text. "Image"
    // with "*.bin" and "*.img" gives "Image (*.bin *.img)".
    filters << QStringLiteral("%1 (%2)").arg(QString::fromStdString(choice.description),
                                             patterns.join(QLatin1Char(' ')));
  }
  return filters;
}

std::optional<QString> RunFileDialog(QWidget* owner, const FileDialogRequest& request) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(request.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(NameFilters(request));
  // The descriptions already name their patterns.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  // The system uses the first extension of the list for a name typed without one.
  const QString extensions = QString::fromStdString(request.defaultExtension);
  // "bin;img" gives "bin"; a text without ';' is taken whole.
  dialog.setDefaultSuffix(extensions.section(QLatin1Char(';'), 0, 0));
  if (!request.initialFolder.empty()) {
    dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(request.initialFolder)));
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  // front() needs a non-empty list; callers see this case as a cancel.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.front();
}

}  // namespace tzv
