#include "settings/linux/file_key.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config_home_fixture.h"
#include "settings/linux/atomic_file.h"
#include "settings/settings_store.h"

namespace tzv {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

class UserKeyFileTest : public ConfigHomeTest {
 protected:
  void TearDown() override {
    if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
    ConfigHomeTest::TearDown();
  }
  void SetHome(const fs::path& home) {
    if (const char* old = std::getenv("HOME")) savedHome_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  std::optional<std::string> savedHome_;
};

TEST_F(UserKeyFileTest, FollowsXdgConfigHomeElseHomeConfig) {
  SetHome(root_ / "home");
  const fs::path inConfig = root_ / "Corvane" / "Tarvik Zoriv Voredir V2.reg";
  const fs::path inHome = root_ / "home" / ".config" / "Corvane" / "Tarvik Zoriv Voredir V2.reg";
  EXPECT_EQ(UserKeyFile(kSettingsKeyPath), inConfig);

  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(UserKeyFile(kSettingsKeyPath), inHome);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(UserKeyFile(kSettingsKeyPath), inHome);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(UserKeyFile(kSettingsKeyPath), inHome);

  ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  EXPECT_EQ(UserKeyFile("Software\\Single"), root_ / "Single.reg");
  EXPECT_EQ(UserKeyFile("software\\A\\B\\C"), root_ / "A" / "B" / "C.reg");
  for (const char* unsafe :
       {"Software\\..\\x", "Software\\Corvane\\", "Software\\\\x", "Software\\a/b", ""}) {
    EXPECT_FALSE(UserKeyFile(unsafe).has_value()) << unsafe;
  }
}

class FileKeyTest : public ConfigHomeTest {};

TEST_F(FileKeyTest, FirstConstructionCreatesTheFolderAndTheEmptyKey) {
  ASSERT_FALSE(fs::exists(Folder()));
  SettingsStore store(kSettingsKeyPath);
  EXPECT_TRUE(store.hasKey());
  EXPECT_EQ(ReadSettings(), KeyFile(""));

  // Opening it again changes nothing, even a file a person left without the key.
  WriteSettings("; emptied by hand\n");
  SettingsStore again(kSettingsKeyPath);
  EXPECT_TRUE(again.hasKey());
  EXPECT_EQ(ReadSettings(), "; emptied by hand\n");
}

TEST_F(FileKeyTest, ValuesWrittenByHandInEachTypeReadBackAsWritten) {
  struct HandWritten {
    std::string line;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  const std::vector<HandWritten> values = {
      {"\"dword\"=dword:0000040a", TypeDword, {0x0A, 0x04, 0, 0}},
      {"\"string\"=\"a \\\"quoted\\\" C:\\\\path\"", TypeString, Bytes("a \"quoted\" C:\\path\0"s)},
      {"\"expand\"=hex(2):25,58,25,00", TypeExpandString, Bytes("%X%\0"s)},
      {"\"multi\"=hex(7):61,00,62,00,00", TypeMultiString, Bytes("a\0b\0\0"s)},
      {"\"binary\"=hex:de,ad,\\\n  be,ef", TypeBinary, {0xDE, 0xAD, 0xBE, 0xEF}},
      {"\"qword\"=hex(b):01,00,00,00,00,00,00,00", 11, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"\"none\"=hex(0):", TypeNone, {}},
      {"@=\"default\"", TypeString, Bytes("default\0"s)},
  };
  std::string body;
  for (const HandWritten& value : values) body += value.line + "\n";
  const std::string text = KeyFile(body);
  WriteSettings(text);

  auto key = OpenUserKey(kSettingsKeyPath);
  ASSERT_NE(key, nullptr);
  auto checkAll = [&] {
    for (const HandWritten& value : values) {
      SCOPED_TRACE(value.line);
      std::string name = value.line.substr(0, value.line.find('='));
      name = name == "@" ? "" : name.substr(1, name.size() - 2);
      std::optional<StoredValue> read = key->Query(name);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->type, value.type);
      EXPECT_EQ(read->data, value.data);
    }
  };
  checkAll();

  // A write of another value leaves every one of them, and its line, as it was.
  ASSERT_TRUE(key->Set("added", TypeDword, std::vector<std::uint8_t>{1, 0, 0, 0}));
  checkAll();
  EXPECT_EQ(ReadSettings(), text + "\"added\"=dword:00000001\n");
}

TEST_F(FileKeyTest, UnknownLinesAndOtherKeysSurviveTheStoresWrites) {
  const std::string text =
      "REGEDIT4\n"
      "\n"
      "; settings of the flasher, edited by hand\n" +
      kKeySection +
      "\n"
      "\"Firmware\"=dword:00000408\n"
      "this line means nothing\n"
      "\"Broken\"=dword:not-a-number\n"
      "\"Cut\"=hex:01,02,\\\n"
      "  03,\0garbage\n"
      "\"app_Path\"=\"/old/app.bin\"\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Corvane\\Other]\n"
      "\"app_Path\"=\"/not/ours\"\n"s;
  WriteSettings(text);
  SettingsStore store(kSettingsKeyPath);
  store.WriteString(kAppPathValue, "/new/app.bin");
  store.WriteDword(kFirmwareValue, 1033);
  store.WriteString(kLoaderPathValue, "/new/loader.dat");

  std::string expected = text;
  auto swap = [&](const std::string& from, const std::string& to) {
    expected.replace(expected.find(from), from.size(), to);
  };
  swap("\"Firmware\"=dword:00000408\n", "\"Firmware\"=dword:00000409\n");
  swap("\"app_Path\"=\"/old/app.bin\"\n",
       "\"app_Path\"=\"/new/app.bin\"\n\"loader_Path\"=\"/new/loader.dat\"\n");
  EXPECT_EQ(ReadSettings(), expected);
  EXPECT_EQ(store.ReadString(kAppPathValue), "/new/app.bin");
}

TEST_F(FileKeyTest, StaleTemporaryFileHarmsNeitherTheOldFileNorTheNextWrite) {
  WriteSettings(KeyFile("\"Firmware\"=dword:00000408\n\"loader_Path\"=\"/l.dat\"\n"));
  // What a crash between writing the temporary file and renaming it leaves.
  const fs::path stale = TemporaryFileFor(SettingsFile());
  WriteFile(stale, KeyFile("\"Firmware\"=dword:0000"));
  fs::permissions(stale, fs::perms::owner_read);

  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1032u);
  EXPECT_EQ(store.ReadString(kLoaderPathValue), "/l.dat");

  store.WriteString(kAppPathValue, "/a.bin");
  EXPECT_EQ(ReadSettings(), KeyFile("\"Firmware\"=dword:00000408\n\"loader_Path\"=\"/l.dat\"\n"
                                    "\"app_Path\"=\"/a.bin\"\n"));
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(FileKeyTest, TwoStoresWritingInTurnLoseNeithersValues) {
  SettingsStore first(kSettingsKeyPath);
  SettingsStore second(kSettingsKeyPath);
  first.WriteDword(kFirmwareValue, 1032);
  second.WriteString(kLoaderPathValue, "/second/loader.dat");
  first.WriteString(kAppPathValue, "/first/app.bin");
  // A person adds a value of a type the program never writes while both run.
  std::string edited = ReadSettings() + "\"qword\"=hex(b):01,02,03,04,05,06,07,08\n";
  WriteSettings(edited);
  second.WriteDword(kFirmwareValue, 1033);

  EXPECT_EQ(first.ReadString(kLoaderPathValue), "/second/loader.dat");
  SettingsStore later(kSettingsKeyPath);
  EXPECT_EQ(later.ReadDword(kFirmwareValue), 1033u);
  EXPECT_EQ(later.ReadString(kLoaderPathValue), "/second/loader.dat");
  EXPECT_EQ(later.ReadString(kAppPathValue), "/first/app.bin");
  EXPECT_NE(ReadSettings().find("\"qword\"=hex(b):01,02,03,04,05,06,07,08\n"), std::string::npos);
}

TEST_F(FileKeyTest, CorruptFileReadsDefaultsAndAWriteKeepsItsBytes) {
  const std::string garbage =
      "\x7f"
      "ELF\x02\x01\0\0[\xff\xfe]\n\"Firmware\"=dword:\n\\\\\\\r\r\xff"s;
  WriteSettings(garbage);
  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
  EXPECT_EQ(store.ReadString(kAppPathValue), "");

  store.WriteDword(kFirmwareValue, 1032);
  const std::string written = ReadSettings();
  EXPECT_NE(written.find(garbage), std::string::npos);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1032u);
}

TEST_F(FileKeyTest, TruncatedFileKeepsWhatItCanAndTheCutLine) {
  const std::string cut = "\"app_Path\"=\"/img/ap";
  WriteSettings(KeyFile("\"Firmware\"=dword:00000409\n" + cut));
  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1033u);
  EXPECT_EQ(store.ReadString(kAppPathValue), "");

  store.WriteString(kLoaderPathValue, "/l.dat");
  EXPECT_EQ(ReadSettings(),
            KeyFile("\"Firmware\"=dword:00000409\n\"loader_Path\"=\"/l.dat\"\n" + cut));
}

TEST_F(FileKeyTest, UnreadableFileGivesDefaultsAndIsNeverReplaced) {
  // A folder where the file should be cannot be read, by root either.
  fs::create_directories(SettingsFile());
  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
  store.WriteDword(kFirmwareValue, 1032);
  EXPECT_TRUE(fs::is_directory(SettingsFile()));
  fs::remove(SettingsFile());

  if (!PermissionsApply()) GTEST_SKIP() << "root reads any file";
  const std::string text = KeyFile("\"Firmware\"=dword:00000408\n");
  WriteSettings(text);
  fs::permissions(SettingsFile(), fs::perms::none);
  SettingsStore locked(kSettingsKeyPath);
  EXPECT_EQ(locked.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
  locked.WriteDword(kFirmwareValue, 1033);
  fs::permissions(SettingsFile(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadSettings(), text);
}

TEST_F(FileKeyTest, FolderThatCannotBeMadeLeavesTheStoreKeyless) {
  // The configuration folder is a file, so nothing can be created below it.
  fs::remove(root_);
  WriteFile(root_, "not a folder");
  SettingsStore store(kSettingsKeyPath);
  EXPECT_FALSE(store.hasKey());
  store.WriteDword(kFirmwareValue, 1032);
  store.WriteString(kAppPathValue, "/a.bin");
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
  EXPECT_EQ(store.ReadString(kAppPathValue), "");
  EXPECT_EQ(ReadFile(root_), "not a folder");
}

TEST_F(FileKeyTest, WriteThatCannotBeMadeLeavesTheFileAsItWas) {
  const std::string text = KeyFile("\"Firmware\"=dword:00000408\n");
  WriteSettings(text);
  // Nothing can be created under the temporary name, by root either.
  fs::create_directories(TemporaryFileFor(SettingsFile()) / "occupied");
  SettingsStore store(kSettingsKeyPath);
  store.WriteDword(kFirmwareValue, 1033);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1032u);
  EXPECT_EQ(ReadSettings(), text);
  fs::remove_all(TemporaryFileFor(SettingsFile()));

  if (!PermissionsApply()) GTEST_SKIP() << "root writes into any folder";
  fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec);
  SettingsStore readOnly(kSettingsKeyPath);
  EXPECT_TRUE(readOnly.hasKey());
  readOnly.WriteString(kAppPathValue, "/a.bin");
  EXPECT_EQ(readOnly.ReadDword(kFirmwareValue), 1032u);
  EXPECT_EQ(readOnly.ReadString(kAppPathValue), "");
  EXPECT_EQ(ReadSettings(), text);

  // With no file yet and a folder that cannot take one, the store is keyless.
  fs::permissions(Folder(), fs::perms::owner_all);
  fs::remove_all(Folder());
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  SettingsStore keyless(kSettingsKeyPath);
  EXPECT_FALSE(keyless.hasKey());
  EXPECT_EQ(keyless.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tzv
