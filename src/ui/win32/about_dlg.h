// The About box: dialog template 135, closed with "OK", Enter, Escape or the
// close box.
#pragma once

#include <windows.h>

namespace tzv {

class AboutDlg {
 public:
  explicit AboutDlg(HWND parent = nullptr) : parent_(parent) {}

  // Runs the box modally over its owner: IDOK or IDCANCEL, -1 when it could
  // not be created.
  INT_PTR DoModal();

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND parent_;
};

}  // namespace tzv
