// Control, command and resource ids of the window, the About box and the art.
// The numbers are fixed: "Firmware" stores the kind buttons' ids, and the
// Windows build's resources use the same ones.
#pragma once

namespace tzv {

// Dialogs and their menu.
inline constexpr int IDD_MAIN_WINDOW = 102;
inline constexpr int IDD_ABOUT_BOX = 135;
inline constexpr int IDR_MAIN_MENU = 130;
inline constexpr int ID_MENU_EXIT = 32771;
inline constexpr int ID_MENU_ABOUT = 32773;

// Art.
inline constexpr int IDI_APP_ICON = 127;
inline constexpr int IDB_LOGO = 134;

// Controls of the main window.
inline constexpr int IDC_LOG = 1001;
inline constexpr int IDC_UPGRADE = 1003;
inline constexpr int IDC_USB = 1011;
inline constexpr int IDC_PROGRESS = 1017;
inline constexpr int IDC_IMAGE_PATH = 1018;
inline constexpr int IDC_BROWSE = 1019;
inline constexpr int IDC_TITLE = 1031;
inline constexpr int IDC_LOADER = 1032;
inline constexpr int IDC_APP = 1033;
inline constexpr int IDC_INTERFACE_GROUP = 1034;
inline constexpr int IDC_FIRMWARE_GROUP = 1035;

// Controls shared by every dialog.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_STATIC = -1;

// The version the operator sees: the title label and the About box.
inline constexpr const char* kDisplayedVersion = "V2.0.1";

}  // namespace tzv
