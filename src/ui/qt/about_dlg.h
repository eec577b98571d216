// The About box: dialog template 135, the program's name and version, icon
// 127 and the maker's web address; it closes with "OK".
#pragma once

#include <QDialog>

namespace tzv {

class AboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDlg(QWidget* parent = nullptr);

  // Runs the box modally: IDOK on "OK" or Enter, IDCANCEL on Escape or the
  // close box (QDialog::Accepted and QDialog::Rejected).
  int DoModal();

 private:
  void OnOkClicked();
};

}  // namespace tzv
