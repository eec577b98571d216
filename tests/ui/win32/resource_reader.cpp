/*
 * Copies a resource out of a loaded module and decodes extended dialog templates and standard
 * menus from the bytes. Both parsers read strictly front to back through a bounds-checked cursor
 * whose failure sticks, so they can read a whole structure and ask once at the end whether the
 * data sufficed. Truncated data or a wrong header gives nullopt, never a partly filled result.
 */
#include "resource_reader.h"

namespace tzv {
namespace {

// Reads little-endian values in sequence. It holds a reference to the bytes, so the vector must
// outlive it.
class Cursor {
 public:
  explicit Cursor(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  std::uint16_t Word() {
    if (offset_ + 2 > bytes_.size()) return Fail();
    const auto value = static_cast<std::uint16_t>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
    offset_ += 2;
    return value;
  }
  std::uint32_t Dword() {
    // The low word is read in its own statement because operands of | have no fixed evaluation
    // order.
    const std::uint32_t low = Word();
    return low | (static_cast<std::uint32_t>(Word()) << 16);
  }
  std::uint8_t Byte() {
    if (offset_ + 1 > bytes_.size()) return static_cast<std::uint8_t>(Fail());
    return bytes_[offset_++];
  }
  // Coordinates are signed: 0xFFFF reads as -1.
  int Short() { return static_cast<std::int16_t>(Word()); }
  std::string Text() {
    std::string text;
    for (std::uint16_t c = Word(); ok_ && c != 0; c = Word()) {
      text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return text;
  }
  NameOrOrdinal Name() {
    NameOrOrdinal result;
    const std::uint16_t first = Word();
    // 0xFFFF announces an ordinal in the next word and 0 means absent. Any other word is already
    // the first character of a name, so it is put back in front of the rest.
    if (first == 0xFFFF) {
      result.ordinal = Word();
    } else if (first != 0) {
      result.name = static_cast<char>(first) + Text();
    }
    return result;
  }
  // Rounds up to a multiple of 4 from the start of the resource: 5 becomes 8, while 8 stays.
  void AlignToDword() { offset_ = (offset_ + 3) & ~static_cast<std::size_t>(3); }
  void Skip(std::size_t count) { offset_ += count; }
  bool AtEnd() const { return offset_ >= bytes_.size(); }

 private:
  // Moving to the end makes later reads fail too, and the 0 returned ends any text being read.
  std::uint16_t Fail() {
    ok_ = false;
    offset_ = bytes_.size();
    return 0;
  }

  const std::vector<std::uint8_t>& bytes_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

constexpr std::uint32_t kSetFont = 0x40;
constexpr std::uint16_t kMenuPopup = 0x10;
constexpr std::uint16_t kMenuEnd = 0x80;

// Reads one menu level and calls itself for pop-ups, which store no id word. For File with Exit,
// 0x10 opens the pop-up and Exit's 0x80 closes the inner level.
std::vector<MenuItem> MenuItems(Cursor& cursor) {
  std::vector<MenuItem> items;
  for (;;) {
    const std::uint16_t flags = cursor.Word();
    MenuItem item;
    if (!(flags & kMenuPopup)) item.id = cursor.Word();
    item.text = cursor.Text();
    if (flags & kMenuPopup) item.items = MenuItems(cursor);
    items.push_back(std::move(item));
    // Without the ok() test, truncated data would give zero flags forever and the loop would never
    // end.
    if (!cursor.ok() || (flags & kMenuEnd)) return items;
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ResourceBytes(HMODULE module, LPCSTR type, int id,
                                                       WORD language) {
  const HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(id), language);
  if (!found) return std::nullopt;
  const HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The copy stays valid after the module is freed.
  return std::vector<std::uint8_t>(bytes, bytes + SizeofResource(module, found));
}

std::optional<ExtendedTemplate> ParseExtendedTemplate(const std::vector<std::uint8_t>& bytes) {
  Cursor cursor(bytes);
  ExtendedTemplate dialog;
  dialog.version = cursor.Word();
  dialog.signature = cursor.Word();
  if (dialog.version != 1 || dialog.signature != 0xFFFF) return std::nullopt;
  dialog.helpId = cursor.Dword();
  dialog.exStyle = cursor.Dword();
  dialog.style = cursor.Dword();
  const std::uint16_t count = cursor.Word();
  dialog.x = cursor.Short();
  dialog.y = cursor.Short();
  dialog.width = cursor.Short();
  dialog.height = cursor.Short();
  dialog.menu = cursor.Name();
  dialog.windowClass = cursor.Name();
  dialog.caption = cursor.Text();
  // The font fields exist only when the style has this bit; reading them otherwise would shift
  // everything after.
  if (dialog.style & kSetFont) {
    dialog.pointSize = cursor.Word();
    dialog.weight = cursor.Word();
    dialog.italic = cursor.Byte();
    dialog.charset = cursor.Byte();
    dialog.fontFace = cursor.Text();
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    // Texts and creation data have any length, but each control starts on a 4-byte boundary.
    cursor.AlignToDword();
    TemplateControl control;
    control.helpId = cursor.Dword();
    control.exStyle = cursor.Dword();
    control.style = cursor.Dword();
    control.x = cursor.Short();
    control.y = cursor.Short();
    control.width = cursor.Short();
    control.height = cursor.Short();
    control.id = static_cast<std::int32_t>(cursor.Dword());
    control.windowClass = cursor.Name();
    control.title = cursor.Name();
    control.extraBytes = cursor.Word();
    cursor.Skip(control.extraBytes);
    dialog.controls.push_back(std::move(control));
  }
  // Covers every read above, including a control count larger than the data holds.
  if (!cursor.ok()) return std::nullopt;
  return dialog;
}

std::optional<std::vector<MenuItem>> ParseMenu(const std::vector<std::uint8_t>& bytes) {
  Cursor cursor(bytes);
  const std::uint16_t version = cursor.Word();
  const std::uint16_t headerSize = cursor.Word();
  // Extended menus carry version 1 and another layout, so they are refused.
  if (version != 0 || headerSize != 0) return std::nullopt;
  std::vector<MenuItem> items = MenuItems(cursor);
  if (!cursor.ok()) return std::nullopt;
  return items;
}

}  // namespace tzv
