// The station program's own resources, read back from its file: the
// Start menu's and Explorer's name for it, its icon and its manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace tzv {
namespace {

// Looks up one string of the version block. The value points into `block`, and returning it as a
// std::string copies it out; a name that isn't found gives "(missing)", so the caller's comparison
// fails with a readable text.
std::string VersionString(const std::vector<char>& block, const char* name) {
  char* value = nullptr;
  UINT length = 0;
  // The eight hex digits are the string table's language and code page, so strings stored under
  // another pair are not found.
  const std::string path = std::string("\\StringFileInfo\\080404b0\\") + name;
  if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
      value == nullptr) {
    return "(missing)";
  }
  return value;
}

TEST(Win32StationResources, TheProgramNamesItselfAndCarriesItsIconAndManifest) {
  const char* program = TZV_STATION_PROGRAM;
  const DWORD size = GetFileVersionInfoSizeA(program, nullptr);
  ASSERT_GT(size, 0u) << program;
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(program, 0, size, block.data()));
  EXPECT_EQ(VersionString(block, "FileDescription"), "Tarvik Zoriv Voredir Station");
  EXPECT_EQ(VersionString(block, "OriginalFilename"), "Tarvik Zoriv Voredir Station.exe");
  EXPECT_EQ(VersionString(block, "InternalName"), "Tarvik Zoriv Voredir Station.exe");
  EXPECT_EQ(VersionString(block, "FileVersion"), "2.0.1.1");

  // Mapped as data only: the program's resources can be read without running any of its code.
  const HMODULE module = LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(127), MAKEINTRESOURCEA(14)), nullptr)
      << "no icon 127 (RT_GROUP_ICON)";
  // Type 24 is RT_MANIFEST, and 1 is the ID under which a program carries its own manifest.
  const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  // Resource bytes have no terminating null, so the length has to come from SizeofResource.
  const std::string manifest(bytes, SizeofResource(module, found));
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
  FreeLibrary(module);
}

}  // namespace
}  // namespace tzv
