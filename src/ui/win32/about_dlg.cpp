/*
 * Shows the About box from its template and returns the id of the button that ended it.
 */
#include "ui/win32/about_dlg.h"

#include "ui/win32/win32_ids.h"

namespace tzv {

INT_PTR AboutDlg::DoModal() {
  return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_ABOUT_BOX), parent_,
                         DialogProc, 0);
}

INT_PTR CALLBACK AboutDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;  // the focus goes to "OK", the only tab stop
    case WM_COMMAND:
      // The dialog manager sends IDCANCEL for Escape and the close box, so WM_CLOSE needs no case.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(window, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace tzv
