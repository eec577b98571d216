// The dialog templates of the main window (102) and the About box (135) as
// data, and the conversion of dialog units to pixels that Windows applies when
// it creates a dialog from a template.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tzv {

// Window and control styles the templates use, with the system's numbers.
namespace style {
inline constexpr std::uint32_t kPopup = 0x80000000;
inline constexpr std::uint32_t kChild = 0x40000000;
inline constexpr std::uint32_t kVisible = 0x10000000;
inline constexpr std::uint32_t kCaption = 0x00C00000;
inline constexpr std::uint32_t kBorder = 0x00800000;
inline constexpr std::uint32_t kVScroll = 0x00200000;
inline constexpr std::uint32_t kSysMenu = 0x00080000;
inline constexpr std::uint32_t kThickFrame = 0x00040000;
inline constexpr std::uint32_t kGroup = 0x00020000;        // on a control
inline constexpr std::uint32_t kTabStop = 0x00010000;      // on a control
inline constexpr std::uint32_t kMinimizeBox = 0x00020000;  // on a top-level window
inline constexpr std::uint32_t kMaximizeBox = 0x00010000;  // on a top-level window
inline constexpr std::uint32_t kDsModalFrame = 0x80;
inline constexpr std::uint32_t kDsSetFont = 0x40;
inline constexpr std::uint32_t kDsFixedSys = 0x08;
inline constexpr std::uint32_t kDs3dLook = 0x04;
inline constexpr std::uint32_t kExStaticEdge = 0x00020000;
inline constexpr std::uint32_t kExAppWindow = 0x00040000;
// Button types (the low four bits of a Button's style).
inline constexpr std::uint32_t kButtonTypeMask = 0x0F;
inline constexpr std::uint32_t kBsPushButton = 0x0;
inline constexpr std::uint32_t kBsDefPushButton = 0x1;
inline constexpr std::uint32_t kBsGroupBox = 0x7;
inline constexpr std::uint32_t kBsAutoRadioButton = 0x9;
// Edit and static styles.
inline constexpr std::uint32_t kEsMultiLine = 0x0004;
inline constexpr std::uint32_t kEsAutoHScroll = 0x0080;
inline constexpr std::uint32_t kEsAutoVScroll = 0x0040;
inline constexpr std::uint32_t kEsWantReturn = 0x1000;
inline constexpr std::uint32_t kSsTypeMask = 0x1F;
inline constexpr std::uint32_t kSsIcon = 0x03;
}  // namespace style

// The window classes of the templates: the system's class ordinals, and the
// common control that is named rather than numbered.
enum class ControlClass { Button = 0x0080, Edit = 0x0081, Static = 0x0082, Progress };

// What a control is, as its class and style make it.
enum class ControlKind {
  PushButton,
  DefaultPushButton,
  GroupBox,
  AutoRadioButton,
  SingleLineEdit,
  MultiLineEdit,
  Label,
  Icon,
  ProgressBar,
};

struct DialogControl {
  ControlClass controlClass;
  int id;
  const char* idName;       // the id's name, also the widget's object name
  const char* text;         // caption; for an icon, empty (the icon is `iconId`)
  int x, y, width, height;  // dialog units
  std::uint32_t style;
  std::uint32_t exStyle;
  int iconId = 0;  // SS_ICON: the icon resource shown
};

struct DialogTemplate {
  int id;
  const char* idName;
  const char* caption;
  int x, y, width, height;  // dialog units
  std::uint32_t style;
  std::uint32_t exStyle;
  int menuId;  // 0: no menu
  const char* fontFace;
  int fontPointSize;
  std::span<const DialogControl> controls;  // template order: z-order and tab order
};

const DialogTemplate& MainWindowTemplate();
const DialogTemplate& AboutBoxTemplate();

ControlKind KindOf(const DialogControl& control);
bool IsTabStop(const DialogControl& control);
bool StartsGroup(const DialogControl& control);

// The tab stops in tab order.
std::vector<const DialogControl*> TabStops(const DialogTemplate& dialog);
// The auto radio buttons grouped as WS_GROUP groups them: a group runs from a
// control with WS_GROUP up to the next control with WS_GROUP.
std::vector<std::vector<const DialogControl*>> RadioGroups(const DialogTemplate& dialog);
const DialogControl* FindControl(const DialogTemplate& dialog, int id);

bool CanMinimize(const DialogTemplate& dialog);
bool CanMaximize(const DialogTemplate& dialog);
bool IsResizable(const DialogTemplate& dialog);

// Dialog base units of a font: the average character width and the character
// height in pixels.
struct DialogBaseUnits {
  int x = 0;
  int y = 0;
};

// The system's average character width is taken over this text.
inline constexpr std::string_view kAverageWidthAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// `alphabetWidth`: the width of kAverageWidthAlphabet in the dialog font;
// `charHeight`: the font's height (ascent plus descent), in pixels.
DialogBaseUnits BaseUnitsFor(int alphabetWidth, int charHeight);

// a * b / c, rounded to the nearest integer with halves away from zero, as the
// system's MulDiv; -1 when c is 0 or the result does not fit.
int MulDiv(int a, int b, int c);

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Position and size in pixels, each converted on its own as dialog creation
// does: x and widths times base x / 4, y and heights times base y / 8.
PixelRect ToPixels(DialogBaseUnits units, int x, int y, int width, int height);
PixelRect ToPixels(DialogBaseUnits units, const DialogControl& control);
// The client area of the dialog.
PixelRect ClientToPixels(DialogBaseUnits units, const DialogTemplate& dialog);

}  // namespace tzv
