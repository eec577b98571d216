#include "ui/dialog_template.h"

#include <array>
#include <cstdint>
#include <limits>

#include "ui/resource_ids.h"

namespace tzv {
namespace {

using style::kBorder;
using style::kChild;
using style::kGroup;
using style::kTabStop;
using style::kVisible;

constexpr std::uint32_t kChildVisible = kChild | kVisible;

// Template 102, in template order.
constexpr std::array kMainControls{
    DialogControl{ControlClass::Edit, IDC_LOG, "IDC_LOG", "", 7, 39, 301, 113,
                  kChildVisible | kBorder | style::kVScroll | style::kEsMultiLine |
                      style::kEsAutoVScroll | style::kEsWantReturn,
                  style::kExStaticEdge},
    DialogControl{ControlClass::Button, IDC_UPGRADE, "IDC_UPGRADE", "Upgrade", 364, 194, 64, 15,
                  kChildVisible | kTabStop | style::kBsPushButton, 0},
    DialogControl{ControlClass::Progress, IDC_PROGRESS, "IDC_PROGRESS", "", 7, 193, 348, 16,
                  kChildVisible | kBorder, 0},
    DialogControl{ControlClass::Edit, IDC_IMAGE_PATH, "IDC_IMAGE_PATH", "", 7, 169, 348, 15,
                  kChildVisible | kBorder | kTabStop | style::kEsAutoHScroll, 0},
    DialogControl{ControlClass::Button, IDC_BROWSE, "IDC_BROWSE", "Browse", 364, 169, 64, 15,
                  kChildVisible | kTabStop | style::kBsPushButton, 0},
    DialogControl{ControlClass::Static, IDC_STATIC, "IDC_STATIC", "Application File:", 7, 157, 69,
                  8, kChildVisible | kGroup, 0},
    DialogControl{ControlClass::Static, IDC_TITLE, "IDC_TITLE", "Tarvik Zoriv Voredir V2.0.1", 120,
                  7, 282, 25, kChildVisible | kGroup, 0},
    DialogControl{ControlClass::Button, IDC_FIRMWARE_GROUP, "IDC_FIRMWARE_GROUP", "Firmware", 320,
                  40, 108, 54, kChildVisible | style::kBsGroupBox, 0},
    DialogControl{ControlClass::Button, IDC_LOADER, "IDC_LOADER", "Loader", 328, 56, 38, 10,
                  kChildVisible | kGroup | style::kBsAutoRadioButton, 0},
    DialogControl{ControlClass::Button, IDC_APP, "IDC_APP", "App", 328, 74, 29, 10,
                  kChildVisible | style::kBsAutoRadioButton, 0},
    DialogControl{ControlClass::Button, IDC_USB, "IDC_USB", "USB", 328, 129, 30, 10,
                  kChildVisible | kGroup | style::kBsAutoRadioButton, 0},
    DialogControl{ControlClass::Button, IDC_INTERFACE_GROUP, "IDC_INTERFACE_GROUP", "Interface",
                  320, 112, 108, 37, kChildVisible | style::kBsGroupBox, 0},
};

constexpr DialogTemplate kMainWindow{
    IDD_MAIN_WINDOW,
    "IDD_MAIN_WINDOW",
    "Tarvik Zoriv Voredir",
    0,
    0,
    435,
    216,
    style::kPopup | kVisible | style::kCaption | style::kSysMenu | style::kMinimizeBox |
        style::kDsModalFrame | style::kDsSetFont | style::kDsFixedSys | style::kDs3dLook,
    style::kExAppWindow,
    IDR_MAIN_MENU,
    "MS Shell Dlg",
    9,
    kMainControls,
};

// Template 135, in template order.
constexpr std::array kAboutControls{
    DialogControl{ControlClass::Button, IDOK, "IDOK", "OK", 62, 42, 40, 13,
                  kChildVisible | kTabStop | style::kBsDefPushButton, 0},
    DialogControl{ControlClass::Static, IDC_STATIC, "IDC_STATIC", "Tarvik Zoriv Voredir V2.0.1", 47,
                  14, 89, 8, kChildVisible | kGroup, 0},
    DialogControl{ControlClass::Static, IDC_STATIC, "IDC_STATIC", "www.corvane.example", 57, 27, 76,
                  8, kChildVisible | kGroup, 0},
    DialogControl{ControlClass::Static, IDC_STATIC, "IDC_STATIC", "", 14, 17, 20, 20,
                  kChildVisible | style::kSsIcon, 0, IDI_APP_ICON},
};

constexpr DialogTemplate kAboutBox{
    IDD_ABOUT_BOX,
    "IDD_ABOUT_BOX",
    "About Tarvik Zoriv Voredir",
    0,
    0,
    154,
    62,
    style::kPopup | style::kCaption | style::kSysMenu | style::kDsModalFrame | style::kDsSetFont |
        style::kDsFixedSys,
    0,
    0,
    "MS Shell Dlg",
    9,
    kAboutControls,
};

}  // namespace

const DialogTemplate& MainWindowTemplate() {
  return kMainWindow;
}
const DialogTemplate& AboutBoxTemplate() {
  return kAboutBox;
}

ControlKind KindOf(const DialogControl& control) {
  switch (control.controlClass) {
    case ControlClass::Button:
      switch (control.style & style::kButtonTypeMask) {
        case style::kBsDefPushButton:
          return ControlKind::DefaultPushButton;
        case style::kBsGroupBox:
          return ControlKind::GroupBox;
        case style::kBsAutoRadioButton:
          return ControlKind::AutoRadioButton;
        default:
          return ControlKind::PushButton;
      }
    case ControlClass::Edit:
      return (control.style & style::kEsMultiLine) ? ControlKind::MultiLineEdit
                                                   : ControlKind::SingleLineEdit;
    case ControlClass::Static:
      return (control.style & style::kSsTypeMask) == style::kSsIcon ? ControlKind::Icon
                                                                    : ControlKind::Label;
    case ControlClass::Progress:
      return ControlKind::ProgressBar;
  }
  return ControlKind::Label;
}

bool IsTabStop(const DialogControl& control) {
  return (control.style & kTabStop) != 0;
}
bool StartsGroup(const DialogControl& control) {
  return (control.style & kGroup) != 0;
}

std::vector<const DialogControl*> TabStops(const DialogTemplate& dialog) {
  std::vector<const DialogControl*> stops;
  for (const DialogControl& control : dialog.controls) {
    if (IsTabStop(control)) stops.push_back(&control);
  }
  return stops;
}

std::vector<std::vector<const DialogControl*>> RadioGroups(const DialogTemplate& dialog) {
  std::vector<std::vector<const DialogControl*>> groups;
  bool open = false;  // the last group may still take radio buttons
  for (const DialogControl& control : dialog.controls) {
    if (StartsGroup(control)) open = false;
    if (KindOf(control) != ControlKind::AutoRadioButton) continue;
    if (!open) groups.emplace_back();
    groups.back().push_back(&control);
    open = true;
  }
  return groups;
}

const DialogControl* FindControl(const DialogTemplate& dialog, int id) {
  for (const DialogControl& control : dialog.controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

bool CanMinimize(const DialogTemplate& dialog) {
  return (dialog.style & style::kMinimizeBox) != 0;
}
bool CanMaximize(const DialogTemplate& dialog) {
  return (dialog.style & style::kMaximizeBox) != 0;
}
bool IsResizable(const DialogTemplate& dialog) {
  return (dialog.style & style::kThickFrame) != 0;
}

DialogBaseUnits BaseUnitsFor(int alphabetWidth, int charHeight) {
  // The average over the 52 letters, rounded to the nearest pixel.
  return DialogBaseUnits{(alphabetWidth / 26 + 1) / 2, charHeight};
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  std::int64_t product = std::int64_t{a} * b;
  std::int64_t divisor = c;
  if (divisor < 0) {
    divisor = -divisor;
    product = -product;
  }
  // Halves round away from zero.
  const std::int64_t half = divisor / 2;
  const std::int64_t result =
      product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) {
    return -1;
  }
  return static_cast<int>(result);
}

PixelRect ToPixels(DialogBaseUnits units, int x, int y, int width, int height) {
  return PixelRect{MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(width, units.x, 4),
                   MulDiv(height, units.y, 8)};
}

PixelRect ToPixels(DialogBaseUnits units, const DialogControl& control) {
  return ToPixels(units, control.x, control.y, control.width, control.height);
}

PixelRect ClientToPixels(DialogBaseUnits units, const DialogTemplate& dialog) {
  return ToPixels(units, dialog.x, dialog.y, dialog.width, dialog.height);
}

}  // namespace tzv
