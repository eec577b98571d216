// The shipped window program's resources, read back from its file: the two
// dialog templates agree field by field with the template data that the
// window logic and the Linux window use, and the menu, art, manifest and
// version block are those of the program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resource_reader.h"
#include "ui/dialog_template.h"
#include "ui/win32/win32_ids.h"

namespace tzv {
namespace {

constexpr WORD kChineseSimplified = 0x0804;
constexpr WORD kEnglishUs = 0x0409;

class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExA(TZV_WINDOW_PROGRAM, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << TZV_WINDOW_PROGRAM;
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  std::vector<std::uint8_t> Bytes(LPCSTR type, int id, WORD language) {
    std::optional<std::vector<std::uint8_t>> bytes = ResourceBytes(module_, type, id, language);
    EXPECT_TRUE(bytes.has_value()) << "resource " << id;
    return bytes.value_or(std::vector<std::uint8_t>{});
  }

  HMODULE module_ = nullptr;
};

void ExpectTemplateAgrees(const ExtendedTemplate& stored, const DialogTemplate& data) {
  EXPECT_EQ(stored.helpId, 0u);
  EXPECT_EQ(stored.style, data.style);
  EXPECT_EQ(stored.exStyle, data.exStyle);
  EXPECT_EQ(stored.x, data.x);
  EXPECT_EQ(stored.y, data.y);
  EXPECT_EQ(stored.width, data.width);
  EXPECT_EQ(stored.height, data.height);
  if (data.menuId == 0) {
    EXPECT_FALSE(stored.menu.ordinal.has_value());
    EXPECT_EQ(stored.menu.name, "");
  } else {
    EXPECT_EQ(stored.menu.ordinal, data.menuId);
  }
  EXPECT_FALSE(stored.windowClass.ordinal.has_value());
  EXPECT_EQ(stored.windowClass.name, "");  // the standard dialog class
  EXPECT_EQ(stored.caption, data.caption);
  EXPECT_EQ(stored.fontFace, data.fontFace);
  EXPECT_EQ(stored.pointSize, data.fontPointSize);
  EXPECT_EQ(stored.italic, 0);

  ASSERT_EQ(stored.controls.size(), data.controls.size());
  for (std::size_t i = 0; i < data.controls.size(); ++i) {
    const DialogControl& want = data.controls[i];
    const TemplateControl& got = stored.controls[i];
    SCOPED_TRACE(std::string(want.idName) + " (" + want.text + ")");
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.helpId, 0u);
    EXPECT_EQ(got.style, want.style);
    EXPECT_EQ(got.exStyle, want.exStyle);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    if (want.controlClass == ControlClass::Progress) {
      // Class names match without regard to case; windres stores them in capitals.
      EXPECT_STRCASEEQ(got.windowClass.name.c_str(), "msctls_progress32");
    } else {
      EXPECT_EQ(got.windowClass.ordinal, static_cast<std::uint16_t>(want.controlClass));
    }
    if (want.iconId != 0) {
      EXPECT_EQ(got.title.ordinal, want.iconId);
    } else {
      EXPECT_FALSE(got.title.ordinal.has_value());
      EXPECT_EQ(got.title.name, want.text);
    }
    EXPECT_EQ(got.extraBytes, 0);  // no creation data
  }
}

TEST_F(ProgramResources, MainWindowTemplateAgreesWithTheTemplateData) {
  const std::optional<ExtendedTemplate> stored =
      ParseExtendedTemplate(Bytes(RT_DIALOG, IDD_MAIN_WINDOW, kChineseSimplified));
  ASSERT_TRUE(stored.has_value());
  ExpectTemplateAgrees(*stored, MainWindowTemplate());
  EXPECT_EQ(stored->weight, 0);
  EXPECT_EQ(stored->charset, 1);  // DEFAULT_CHARSET
}

TEST_F(ProgramResources, AboutBoxTemplateAgreesWithTheTemplateData) {
  const std::optional<ExtendedTemplate> stored =
      ParseExtendedTemplate(Bytes(RT_DIALOG, IDD_ABOUT_BOX, kChineseSimplified));
  ASSERT_TRUE(stored.has_value());
  ExpectTemplateAgrees(*stored, AboutBoxTemplate());
  EXPECT_EQ(stored->weight, FW_NORMAL);
  EXPECT_EQ(stored->charset, ANSI_CHARSET);
}

TEST_F(ProgramResources, MenuHasFileExitAndHelpAbout) {
  const std::optional<std::vector<MenuItem>> menu =
      ParseMenu(Bytes(RT_MENU, IDR_MAIN_MENU, kChineseSimplified));
  ASSERT_TRUE(menu.has_value());
  ASSERT_EQ(menu->size(), 2u);
  EXPECT_EQ((*menu)[0].text, "File");
  ASSERT_EQ((*menu)[0].items.size(), 1u);
  EXPECT_EQ((*menu)[0].items[0].text, "Exit");
  EXPECT_EQ((*menu)[0].items[0].id, ID_MENU_EXIT);
  EXPECT_EQ((*menu)[1].text, "Help");
  ASSERT_EQ((*menu)[1].items.size(), 1u);
  EXPECT_EQ((*menu)[1].items[0].text, "About");
  EXPECT_EQ((*menu)[1].items[0].id, ID_MENU_ABOUT);
}

TEST_F(ProgramResources, IconIsOne64PixelImageAndLogoIs191By56At8Bits) {
  const std::vector<std::uint8_t> group = Bytes(RT_GROUP_ICON, IDI_APP_ICON, kChineseSimplified);
  // GRPICONDIR: reserved, type 1, count; then 14-byte entries.
  ASSERT_GE(group.size(), 6u + 14u);
  EXPECT_EQ(group[4] | (group[5] << 8), 1);
  EXPECT_EQ(group[6], 64);
  EXPECT_EQ(group[7], 64);
  EXPECT_EQ(group[12] | (group[13] << 8), 32);

  const std::vector<std::uint8_t> logo = Bytes(RT_BITMAP, IDB_LOGO, kChineseSimplified);
  ASSERT_GE(logo.size(), sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header;
  std::memcpy(&header, logo.data(), sizeof header);
  EXPECT_EQ(header.biWidth, 191);
  EXPECT_EQ(header.biHeight, 56);
  EXPECT_EQ(header.biBitCount, 8);
}

TEST_F(ProgramResources, ManifestAsksNoElevationAndIsDpiAware) {
  const std::vector<std::uint8_t> bytes = Bytes(RT_MANIFEST, 1, kEnglishUs);
  const std::string manifest(bytes.begin(), bytes.end());
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
  EXPECT_EQ(manifest.find("Common-Controls"), std::string::npos);
}

std::string VersionString(const std::vector<char>& block, const char* name) {
  char* value = nullptr;
  UINT length = 0;
  const std::string path = std::string("\\StringFileInfo\\080404b0\\") + name;
  if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
      value == nullptr) {
    return "(missing)";
  }
  return value;
}

TEST_F(ProgramResources, VersionBlockIs2011WithTheProgramsStrings) {
  const DWORD size = GetFileVersionInfoSizeA(TZV_WINDOW_PROGRAM, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(TZV_WINDOW_PROGRAM, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010001u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(VersionString(block, "FileDescription"), "Tarvik Zoriv Voredir");
  EXPECT_EQ(VersionString(block, "FileVersion"), "2.0.1.1");
  EXPECT_EQ(VersionString(block, "InternalName"), "Tarvik Zoriv Voredir.exe");
  EXPECT_EQ(VersionString(block, "OriginalFilename"), "Tarvik Zoriv Voredir.exe");
  EXPECT_EQ(VersionString(block, "ProductVersion"), "2.0.1.1");
  // "Pellmar" and four Chinese characters, whatever the code page makes of them.
  EXPECT_EQ(VersionString(block, "ProductName").rfind("Pellmar ", 0), 0u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_GE(length, 4u);
  EXPECT_EQ(translation[0], 0x0804);
  EXPECT_EQ(translation[1], 0x04B0);

  wchar_t* productName = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\080404b0\\ProductName",
                             reinterpret_cast<void**>(&productName), &length));
  EXPECT_EQ(std::wstring(productName), L"Pellmar \x5E94\x7528\x7A0B\x5E8F");
}

}  // namespace
}  // namespace tzv
