#include "ui/qt/about_dlg.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt/art.h"
#include "ui/qt/dialog_builder.h"
#include "ui/resource_ids.h"

namespace tzv {

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  const DialogTemplate& dialog = AboutBoxTemplate();
  setObjectName(QString::fromLatin1(dialog.idName));
  setWindowTitle(QString::fromLatin1(dialog.caption));
  setWindowIcon(AppIcon());

  auto* client = new QWidget(this);
  const BuiltDialog built = BuildDialog(dialog, client);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(client);
  // DS_MODALFRAME without WS_THICKFRAME: the box cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* ok = static_cast<QPushButton*>(built.Find(IDOK));
  connect(ok, &QPushButton::clicked, this, &AboutDlg::OnOkClicked);
  // "OK" is the only tab stop and starts with the focus.
  ok->setFocus(Qt::OtherFocusReason);
}

int AboutDlg::DoModal() {
  return exec();
}

// The base's OnOK: nothing to exchange, end with IDOK.
void AboutDlg::OnOkClicked() {
  accept();
}

}  // namespace tzv
