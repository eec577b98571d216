// The shipped window program's resources, read back from its file: the two
// dialog templates agree field by field with the template data that the
// window logic and the Linux window use, and the menu, art, manifest and
// version block are those of the program.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resource_reader.h"
#include "ui/dialog_template.h"
#include "ui/win32/win32_ids.h"

namespace tzv {
namespace {

// The dialogs, menu, icon and bitmap are looked up under 0x0804 and the manifest under 0x0409. The
// version strings sit in the table 080404b0, which is 0x0804 followed by code page 0x04B0 (1200,
// UTF-16).
constexpr WORD kChineseSimplified = 0x0804;
constexpr WORD kEnglishUs = 0x0409;

// A built program and what its headers must say.
struct Program {
  const char* path;
  WORD machine;
  WORD magic;  // PE32 or PE32+
  WORD subsystemMajor;
  WORD subsystemMinor;
};

constexpr Program k64Bit{nullptr, IMAGE_FILE_MACHINE_AMD64, IMAGE_NT_OPTIONAL_HDR64_MAGIC, 5, 2};
constexpr Program k32Bit{nullptr, IMAGE_FILE_MACHINE_I386, IMAGE_NT_OPTIONAL_HDR32_MAGIC, 5, 1};

// This build's program, and in the 64-bit build the 32-bit one when the build
// was told where it is: its resources and headers are read as data, it is
// never run.
std::vector<Program> Programs() {
#ifdef _WIN64
  Program own = k64Bit;
#else
  Program own = k32Bit;
#endif
  own.path = TZV_WINDOW_PROGRAM;
  std::vector<Program> programs{own};
#if defined(_WIN64) && defined(TZV_WINDOW_PROGRAM_32)
  // Only a 64-bit build adds this entry, so the list never holds two programs for the same
  // machine.
  Program other = k32Bit;
  other.path = TZV_WINDOW_PROGRAM_32;
  programs.push_back(other);
#endif
  return programs;
}

// GoogleTest finds this overload by the parameter's namespace and prints the path in failure
// messages instead of the struct's raw bytes.
void PrintTo(const Program& program, std::ostream* out) {
  *out << program.path;
}

// Suffix of each test's name. GoogleTest needs the suffixes to be unique, which holds because
// Programs() lists at most one program per machine.
std::string ProgramName(const ::testing::TestParamInfo<Program>& info) {
  return info.param.machine == IMAGE_FILE_MACHINE_I386 ? "x86" : "x64";
}

// Opens one program per test as a data file and hands out its resources by type, id and language.
// Tests that need the file itself, for headers or the version block, use program_ instead of the
// module handle.
class ProgramResources : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    program_ = GetParam().path;
    // As a data file the program is mapped without running its code or loading its imports, which
    // is also what lets a 64-bit test process open the x86 program.
    module_ = LoadLibraryExA(program_, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a valid
    // handle.
    ASSERT_NE(module_, nullptr) << program_;
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there is no module to free.
    if (module_) FreeLibrary(module_);
  }

  // A missing resource fails the test but still returns an empty vector. The parsers answer that
  // with nullopt, so the caller stops at its own assertion instead of reading absent data.
  std::vector<std::uint8_t> Bytes(LPCSTR type, int id, WORD language) {
    std::optional<std::vector<std::uint8_t>> bytes = ResourceBytes(module_, type, id, language);
    EXPECT_TRUE(bytes.has_value()) << "resource " << id;
    return bytes.value_or(std::vector<std::uint8_t>{});
  }

  const char* program_ = nullptr;
  HMODULE module_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Builds, ProgramResources, ::testing::ValuesIn(Programs()), ProgramName);

// Walks the raw file by hand: DOS header, then e_lfanew to the PE signature, the file header and
// the optional header. Each size is asserted before the bytes it covers are copied.
TEST_P(ProgramResources, HeadersNameTheMachineAGuiSubsystemAndItsVersion) {
  std::ifstream file(program_, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos;
  // Copying into a local struct avoids reading it through a pointer into a char buffer, whose
  // alignment need not suit it. The later headers are read in the same way.
  std::memcpy(&dos, bytes.data(), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  const auto at = static_cast<std::size_t>(dos.e_lfanew);
  // The 4 is the PE signature. The 32-bit optional header is the smaller of the two kinds, so this
  // bound suffices for the magic and for the PE32 branch.
  ASSERT_GE(bytes.size(), at + 4 + sizeof(IMAGE_FILE_HEADER) + sizeof(IMAGE_OPTIONAL_HEADER32));
  DWORD signature;
  std::memcpy(&signature, bytes.data() + at, sizeof signature);
  EXPECT_EQ(signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
  IMAGE_FILE_HEADER header;
  std::memcpy(&header, bytes.data() + at + 4, sizeof header);
  EXPECT_EQ(header.Machine, GetParam().machine);
  // The fields up to the subsystem sit alike in both optional headers but
  // for ImageBase's width; read each as its own kind.
  const char* optional = bytes.data() + at + 4 + sizeof header;
  WORD magic;
  std::memcpy(&magic, optional, sizeof magic);
  // Fatal, because the magic picks the struct used below; a wrong one would make the subsystem
  // fields meaningless.
  ASSERT_EQ(magic, GetParam().magic);
  WORD subsystem;
  WORD major;
  WORD minor;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    IMAGE_OPTIONAL_HEADER32 fields;
    std::memcpy(&fields, optional, sizeof fields);
    subsystem = fields.Subsystem;
    major = fields.MajorSubsystemVersion;
    minor = fields.MinorSubsystemVersion;
  } else {
    // The PE32+ optional header takes 240 bytes against 224 for PE32, so the earlier bound is 16
    // bytes short for this copy.
    ASSERT_GE(bytes.size(), at + 4 + sizeof(IMAGE_FILE_HEADER) + sizeof(IMAGE_OPTIONAL_HEADER64));
    IMAGE_OPTIONAL_HEADER64 fields;
    std::memcpy(&fields, optional, sizeof fields);
    subsystem = fields.Subsystem;
    major = fields.MajorSubsystemVersion;
    minor = fields.MinorSubsystemVersion;
  }
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(major, GetParam().subsystemMajor);
  EXPECT_EQ(minor, GetParam().subsystemMinor);
}

// Compares what both dialogs have in common. Font weight and charset differ between them, so each
// calling test checks those itself.
void ExpectTemplateAgrees(const ExtendedTemplate& stored, const DialogTemplate& data) {
  EXPECT_EQ(stored.helpId, 0u);
  EXPECT_EQ(stored.style, data.style);
  EXPECT_EQ(stored.exStyle, data.exStyle);
  EXPECT_EQ(stored.x, data.x);
  EXPECT_EQ(stored.y, data.y);
  EXPECT_EQ(stored.width, data.width);
  EXPECT_EQ(stored.height, data.height);
  // A menu id of 0 in the data stands for no menu. In the resource that is a single zero word,
  // which the reader returns as no ordinal and an empty name.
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

  // Keeps the loop's indexing within both lists. A fatal failure here leaves only this helper; the
  // calling test goes on to its remaining checks.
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
    // The progress bar is a common control without a predefined class ordinal, so the template
    // must spell out its class name.
    if (want.controlClass == ControlClass::Progress) {
      // Class names match without regard to case; windres stores them in capitals.
      EXPECT_STRCASEEQ(got.windowClass.name.c_str(), "msctls_progress32");
    } else {
      // For the other classes the enum's value is itself the ordinal stored in the template.
      EXPECT_EQ(got.windowClass.ordinal, static_cast<std::uint16_t>(want.controlClass));
    }
    // An icon control's title is the ordinal of the icon resource, not a text.
    if (want.iconId != 0) {
      EXPECT_EQ(got.title.ordinal, want.iconId);
    } else {
      EXPECT_FALSE(got.title.ordinal.has_value());
      // The reader turns characters from 0x80 up into '?', so this comparison is exact for ASCII
      // texts only.
      EXPECT_EQ(got.title.name, want.text);
    }
    EXPECT_EQ(got.extraBytes, 0);  // no creation data
  }
}

TEST_P(ProgramResources, MainWindowTemplateAgreesWithTheTemplateData) {
  const std::optional<ExtendedTemplate> stored =
      ParseExtendedTemplate(Bytes(RT_DIALOG, IDD_MAIN_WINDOW, kChineseSimplified));
  ASSERT_TRUE(stored.has_value());
  ExpectTemplateAgrees(*stored, MainWindowTemplate());
  // This dialog stores weight 0 with DEFAULT_CHARSET, while the about box stores FW_NORMAL with
  // ANSI_CHARSET.
  EXPECT_EQ(stored->weight, 0);
  EXPECT_EQ(stored->charset, 1);  // DEFAULT_CHARSET
}

TEST_P(ProgramResources, AboutBoxTemplateAgreesWithTheTemplateData) {
  const std::optional<ExtendedTemplate> stored =
      ParseExtendedTemplate(Bytes(RT_DIALOG, IDD_ABOUT_BOX, kChineseSimplified));
  ASSERT_TRUE(stored.has_value());
  ExpectTemplateAgrees(*stored, AboutBoxTemplate());
  EXPECT_EQ(stored->weight, FW_NORMAL);
  EXPECT_EQ(stored->charset, ANSI_CHARSET);
}

TEST_P(ProgramResources, MenuHasFileExitAndHelpAbout) {
  const std::optional<std::vector<MenuItem>> menu =
      ParseMenu(Bytes(RT_MENU, IDR_MAIN_MENU, kChineseSimplified));
  ASSERT_TRUE(menu.has_value());
  // The counts are asserted before each index, so a menu with too few entries fails here instead
  // of being read past its end.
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

TEST_P(ProgramResources, IconIsOne64PixelImageAndLogoIs191By56At8Bits) {
  const std::vector<std::uint8_t> group = Bytes(RT_GROUP_ICON, IDI_APP_ICON, kChineseSimplified);
  // GRPICONDIR: reserved, type 1, count; then 14-byte entries.
  ASSERT_GE(group.size(), 6u + 14u);
  // The count is the little-endian word at bytes 4 and 5.
  EXPECT_EQ(group[4] | (group[5] << 8), 1);
  // The first entry starts at byte 6 with one byte each for width and height. Its bit count lies 6
  // bytes in, at bytes 12 and 13.
  EXPECT_EQ(group[6], 64);
  EXPECT_EQ(group[7], 64);
  EXPECT_EQ(group[12] | (group[13] << 8), 32);

  // A bitmap resource has no BITMAPFILEHEADER, so the info header starts at byte 0.
  const std::vector<std::uint8_t> logo = Bytes(RT_BITMAP, IDB_LOGO, kChineseSimplified);
  ASSERT_GE(logo.size(), sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header;
  std::memcpy(&header, logo.data(), sizeof header);
  EXPECT_EQ(header.biWidth, 191);
  EXPECT_EQ(header.biHeight, 56);
  EXPECT_EQ(header.biBitCount, 8);
}

TEST_P(ProgramResources, ManifestAsksNoElevationAndIsDpiAware) {
  // Resource id 1 is where Windows looks for an executable's own manifest.
  const std::vector<std::uint8_t> bytes = Bytes(RT_MANIFEST, 1, kEnglishUs);
  const std::string manifest(bytes.begin(), bytes.end());
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
  // Matching from the closing bracket of the start tag leaves out any attributes the tag carries,
  // such as a namespace.
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
  // Without a Common-Controls dependency the program gets the classic controls, not the themed
  // version 6 ones.
  EXPECT_EQ(manifest.find("Common-Controls"), std::string::npos);
}

// Looks a string up in the 080404b0 table and copies it out of the block. A missing entry becomes
// "(missing)", so the comparison fails with a readable message and no null pointer is used.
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

TEST_P(ProgramResources, VersionBlockIs2011WithTheProgramsStrings) {
  const DWORD size = GetFileVersionInfoSizeA(program_, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(program_, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half packs two 16-bit numbers: 0x00020000 is 2.0 and 0x00010001 is 1.1, together 2.0.1.1.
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
  // The length counts bytes here, so 4 covers the two words read below: language, then code page.
  ASSERT_GE(length, 4u);
  EXPECT_EQ(translation[0], 0x0804);
  EXPECT_EQ(translation[1], 0x04B0);

  wchar_t* productName = nullptr;
  // The wide query returns UTF-16 text from the same block, so the Chinese characters can be
  // compared exactly on any system code page.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\080404b0\\ProductName",
                             reinterpret_cast<void**>(&productName), &length));
  EXPECT_EQ(std::wstring(productName), L"Pellmar \x5E94\x7528\x7A0B\x5E8F");
}

}  // namespace
}  // namespace tzv
