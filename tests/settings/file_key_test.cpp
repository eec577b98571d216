/*
 * Checks, on real files in a temporary folder, where a registry-style key path lands on disk and
 * how the settings file there is read and rewritten. A typical test puts bytes in the file by
 * hand, opens a SettingsStore on it, writes through the store and compares the whole file, so the
 * bytes a write must leave alone count as much as the value it sets. A value that cannot be read
 * shows as 0xFFFFFFFF or an empty string. The file has to be prepared before the store is
 * constructed, because construction creates a missing one.
 */
#include "settings/linux/file_key.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "config_home_fixture.h"
#include "settings/linux/atomic_file.h"
#include "settings/linux/text_encoding.h"
#include "settings/settings_store.h"

namespace tzv {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// Copies the whole view, embedded NULs included. Pass a literal with the s suffix when it holds a
// NUL, since a plain literal would end at the first one.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Adds a replaceable HOME to the fixture. Call SetHome once per test: a second call would save the
// test's own folder as the value to restore.
class UserKeyFileTest : public ConfigHomeTest {
 protected:
  void TearDown() override {
    if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
    // This override hides the base version, which removes the temporary folder and unsets
    // XDG_CONFIG_HOME, so it has to be called here.
    ConfigHomeTest::TearDown();
  }
  void SetHome(const fs::path& home) {
    // The value is copied into a string before setenv, which may invalidate the pointer that
    // getenv returned.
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
  // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to .config below HOME.
  EXPECT_EQ(UserKeyFile(kSettingsKeyPath), inHome);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // A relative XDG_CONFIG_HOME is ignored as well; otherwise the file's place would depend on the
  // working directory.
  EXPECT_EQ(UserKeyFile(kSettingsKeyPath), inHome);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(UserKeyFile(kSettingsKeyPath), inHome);

  ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  // The leading Software part is dropped, the parts between become folders and the last one gets
  // the .reg ending.
  EXPECT_EQ(UserKeyFile("Software\\Single"), root_ / "Single.reg");
  // The Software prefix matches in lower case too.
  EXPECT_EQ(UserKeyFile("software\\A\\B\\C"), root_ / "A" / "B" / "C.reg");
  for (const char* unsafe :
       {"Software\\..\\x", "Software\\Corvane\\", "Software\\\\x", "Software\\a/b", ""}) {
    // Each of these would leave the folder or give a part without a name: a parent-folder step, an
    // empty last part, an empty middle part, a slash inside a part, and an empty path. They must
    // give no path at all, not a cleaned-up one.
    EXPECT_FALSE(UserKeyFile(unsafe).has_value()) << unsafe;
  }
}

class FileKeyTest : public ConfigHomeTest {};

TEST_F(FileKeyTest, FirstConstructionCreatesTheFolderAndTheEmptyKey) {
  ASSERT_FALSE(fs::exists(Folder()));
  SettingsStore store(kSettingsKeyPath);
  EXPECT_TRUE(store.hasKey());
  // The constructor alone has written the header and the section line, before any value is set.
  EXPECT_EQ(ReadSettings(), KeyFile(""));

  // Opening it again changes nothing, even a file a person left without the key.
  WriteSettings("; emptied by hand\n");
  // The file exists but lacks the section. The store still reports a key, and opening must not add
  // the section; that is left to a write.
  SettingsStore again(kSettingsKeyPath);
  EXPECT_TRUE(again.hasKey());
  EXPECT_EQ(ReadSettings(), "; emptied by hand\n");
}

TEST_F(FileKeyTest, ValuesWrittenByHandInEachTypeReadBackAsWritten) {
  struct HandWritten {
    // The value's name is later cut out of this line at the first equals sign, so no name in the
    // table may contain one.
    std::string line;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  // Data is what a query returns, not the text of the line: dword:0000040a becomes 0A 04 00 00,
  // lowest byte first, and strings include their closing NUL. The binary entry spans two lines
  // joined by a backslash, and type 11 has to come through as a bare number.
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
      // An @ stands for the key's default value, which is queried by the empty name; other names
      // lose their surrounding quotes.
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
  // The same key object is queried again, so this also covers reads that follow its own write.
  checkAll();
  EXPECT_EQ(ReadSettings(), text + "\"added\"=dword:00000001\n");
}

TEST_F(FileKeyTest, UnknownLinesAndOtherKeysSurviveTheStoresWrites) {
  // The literals after kKeySection join into one with the s suffix, which is what keeps the NUL
  // before "garbage" in the text. The last section repeats app_Path under another key, to catch a
  // write that matches the name without regard to the section.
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
  // The three writes cover replacing a value after the broken lines, replacing one before them,
  // and adding one that is not there yet.
  store.WriteString(kAppPathValue, "/new/app.bin");
  store.WriteDword(kFirmwareValue, 1033);
  store.WriteString(kLoaderPathValue, "/new/loader.dat");

  std::string expected = text;
  auto swap = [&](const std::string& from, const std::string& to) {
    // Only the first match is replaced, which is the one in our section. The text must be present,
    // since replace throws when find returns npos.
    expected.replace(expected.find(from), from.size(), to);
  };
  swap("\"Firmware\"=dword:00000408\n", "\"Firmware\"=dword:00000409\n");
  // The new value goes right after the section's last value, before the blank line, and so stays
  // out of the section that follows.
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
  // Without write permission the leftover cannot simply be opened and truncated, except by root,
  // so the next write has to get past it in another way.
  fs::permissions(stale, fs::perms::owner_read);

  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1032u);
  EXPECT_EQ(store.ReadString(kLoaderPathValue), "/l.dat");

  store.WriteString(kAppPathValue, "/a.bin");
  EXPECT_EQ(ReadSettings(), KeyFile("\"Firmware\"=dword:00000408\n\"loader_Path\"=\"/l.dat\"\n"
                                    "\"app_Path\"=\"/a.bin\"\n"));
  // The write has used up the temporary name, so nothing remains to disturb a later one.
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(FileKeyTest, TwoStoresWritingInTurnLoseNeithersValues) {
  // Both stores are opened before either writes. A store that wrote back contents remembered from
  // its construction would erase the other's values, so each write has to start from the file as
  // it is now.
  SettingsStore first(kSettingsKeyPath);
  SettingsStore second(kSettingsKeyPath);
  first.WriteDword(kFirmwareValue, 1032);
  second.WriteString(kLoaderPathValue, "/second/loader.dat");
  first.WriteString(kAppPathValue, "/first/app.bin");
  // A person adds a value of a type the program never writes while both run.
  std::string edited = ReadSettings() + "\"qword\"=hex(b):01,02,03,04,05,06,07,08\n";
  WriteSettings(edited);
  // This write comes after the hand edit and must carry the added qword line along.
  second.WriteDword(kFirmwareValue, 1033);

  EXPECT_EQ(first.ReadString(kLoaderPathValue), "/second/loader.dat");
  SettingsStore later(kSettingsKeyPath);
  EXPECT_EQ(later.ReadDword(kFirmwareValue), 1033u);
  EXPECT_EQ(later.ReadString(kLoaderPathValue), "/second/loader.dat");
  EXPECT_EQ(later.ReadString(kAppPathValue), "/first/app.bin");
  EXPECT_NE(ReadSettings().find("\"qword\"=hex(b):01,02,03,04,05,06,07,08\n"), std::string::npos);
}

TEST_F(FileKeyTest, CorruptFileReadsDefaultsAndAWriteKeepsItsBytes) {
  // The literal is split after \x7f because the E of ELF is a hexadecimal digit and would be taken
  // into the escape.
  const std::string garbage =
      "\x7f"
      "ELF\x02\x01\0\0[\xff\xfe]\n\"Firmware\"=dword:\n\\\\\\\r\r\xff"s;
  WriteSettings(garbage);
  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
  EXPECT_EQ(store.ReadString(kAppPathValue), "");

  store.WriteDword(kFirmwareValue, 1032);
  const std::string written = ReadSettings();
  // The old bytes must survive as one unbroken run; where the new section goes relative to them is
  // left open here.
  EXPECT_NE(written.find(garbage), std::string::npos);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1032u);
}

TEST_F(FileKeyTest, TruncatedFileKeepsWhatItCanAndTheCutLine) {
  // The line has neither its closing quote nor a line end, as when a file was cut off in the
  // middle of a value.
  const std::string cut = "\"app_Path\"=\"/img/ap";
  WriteSettings(KeyFile("\"Firmware\"=dword:00000409\n" + cut));
  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1033u);
  EXPECT_EQ(store.ReadString(kAppPathValue), "");

  store.WriteString(kLoaderPathValue, "/l.dat");
  // The new value goes after the last complete one, not at the end of the file, where it would run
  // into the unfinished line.
  EXPECT_EQ(ReadSettings(),
            KeyFile("\"Firmware\"=dword:00000409\n\"loader_Path\"=\"/l.dat\"\n" + cut));
}

TEST_F(FileKeyTest, UnreadableFileGivesDefaultsAndIsNeverReplaced) {
  // A folder where the file should be cannot be read, by root either.
  fs::create_directories(SettingsFile());
  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
  // The write must be dropped: with the old contents unreadable, a new file could hold only this
  // one value and everything else would be lost.
  store.WriteDword(kFirmwareValue, 1032);
  EXPECT_TRUE(fs::is_directory(SettingsFile()));
  fs::remove(SettingsFile());

  if (!PermissionsApply()) GTEST_SKIP() << "root reads any file";
  const std::string text = KeyFile("\"Firmware\"=dword:00000408\n");
  WriteSettings(text);
  // Renaming a new file over this one needs rights on the folder only, so the missing file
  // permissions alone would not stop a replacement. The store has to refuse by itself.
  fs::permissions(SettingsFile(), fs::perms::none);
  SettingsStore locked(kSettingsKeyPath);
  EXPECT_EQ(locked.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
  locked.WriteDword(kFirmwareValue, 1033);
  // Reading is allowed again before the comparison, because ReadSettings would otherwise return an
  // empty string.
  fs::permissions(SettingsFile(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadSettings(), text);
}

TEST_F(FileKeyTest, FifoOrDeviceInPlaceOfTheFileGivesDefaultsAtOnceAndStays) {
  fs::create_directories(Folder());
  ASSERT_EQ(::mkfifo(SettingsFile().c_str(), 0600), 0);
  // The whole start of a window and a write, off the test's thread: were the
  // FIFO opened blocking, this would wait for a writer that never comes.
  auto use = std::async(std::launch::async, [] {
    SettingsStore store(kSettingsKeyPath);
    store.WriteDword(kFirmwareValue, 1032);
    return std::pair{store.ReadDword(kFirmwareValue), store.ReadString(kAppPathValue)};
  });
  // A future from std::async waits for its thread when destroyed, so merely leaving the test with
  // the open still stuck would hang as well.
  if (use.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Let the stuck open finish, so the test fails instead of hanging.
    int writer = ::open(SettingsFile().c_str(), O_WRONLY | O_NONBLOCK);
    use.wait();
    if (writer >= 0) ::close(writer);
    FAIL() << "the store waited on the FIFO";
  }
  // The pair holds both defaults, although a write of 1032 came first: that write was dropped and
  // not remembered in memory.
  EXPECT_EQ(use.get(), (std::pair<std::uint32_t, std::string>{0xFFFFFFFF, ""}));
  EXPECT_TRUE(fs::is_fifo(SettingsFile()));

  // A link to a device is followed, refused, and left in place.
  fs::remove(SettingsFile());
  // Reading /dev/zero never reaches an end, so a store that did not check the kind of file would
  // read without stopping.
  fs::create_symlink("/dev/zero", SettingsFile());
  SettingsStore store(kSettingsKeyPath);
  store.WriteString(kAppPathValue, "/a.bin");
  EXPECT_EQ(store.ReadString(kAppPathValue), "");
  EXPECT_TRUE(fs::is_symlink(SettingsFile()));
  EXPECT_EQ(fs::read_symlink(SettingsFile()), "/dev/zero");
}

TEST_F(FileKeyTest, FileLargerThanAnySettingsFileIsNeitherReadNorReplaced) {
  std::string text = KeyFile("\"Firmware\"=dword:00000408\n");
  // One byte over the limit. The padding is line ends, so size is the only reason to refuse the
  // file.
  text.resize(kMaxFileSize + 1, '\n');
  WriteSettings(text);
  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
  store.WriteDword(kFirmwareValue, 1033);
  EXPECT_EQ(ReadSettings(), text);

  // Dropping one padding byte brings the file to exactly the limit, which is still accepted. The
  // store opened earlier now reads 1032, so the earlier refusal does not stick.
  text.resize(kMaxFileSize);
  WriteSettings(text);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1032u);
}

TEST_F(FileKeyTest, LinkToARegularFileIsReadAndWrittenThroughTheLink) {
  const fs::path elsewhere = root_ / "dotfiles" / "tzv.reg";
  WriteFile(elsewhere, KeyFile("\"Firmware\"=dword:00000408\n"));
  fs::create_directories(Folder());
  fs::create_symlink(elsewhere, SettingsFile());
  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1032u);

  // A write goes to the file the link leads to; the link stays.
  store.WriteDword(kFirmwareValue, 1033);
  // Renaming a temporary file onto the link's own path would put a regular file in its place and
  // leave the linked one outdated.
  EXPECT_TRUE(fs::is_symlink(SettingsFile()));
  EXPECT_EQ(ReadFile(elsewhere), KeyFile("\"Firmware\"=dword:00000409\n"));
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1033u);
}

// A file as Wine's "regedit /E" writes it: UTF-16LE with a byte-order mark, CR LF.
std::string Utf16Export(std::string_view utf8) {
  // FF FE is the little-endian byte-order mark. The conversion result is used unchecked, so the
  // argument must be valid UTF-8.
  return "\xFF\xFE" + *text::Utf8ToUtf16Le(utf8);
}

TEST_F(FileKeyTest, RegeditVersion5ExportServesAsItIsAndStaysOne) {
  const std::string lines =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[" +
      kKeySection.substr(1, kKeySection.size() - 2) +
      "]\r\n"
      "\"app_Path\"=\"C:\\\\Firmware\\\\J\u00f6rg's app.bin\"\r\n"
      "\"Firmware\"=dword:00000409\r\n"
      "\"loader_Path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,2f,00,6c,00,00,00\r\n"
      "\r\n";
  WriteSettings(Utf16Export(lines));
  SettingsStore store(kSettingsKeyPath);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1033u);
  EXPECT_EQ(store.ReadString(kAppPathValue), "C:\\Firmware\\J\u00f6rg's app.bin");
  // In this format the hex(2) bytes are UTF-16LE: 25,00,48,00 is "%H", and 00,00 closes the
  // string. The store returns it as UTF-8 and leaves %HOME% unexpanded.
  EXPECT_EQ(store.ReadString(kLoaderPathValue), "%HOME%/l");

  store.WriteString(kAppPathValue, "/home/j\u00f6rg/new.bin");
  store.WriteDword(kFirmwareValue, 1032);
  std::string expected = lines;
  auto swap = [&](const std::string& from, const std::string& to) {
    expected.replace(expected.find(from), from.size(), to);
  };
  swap("\"app_Path\"=\"C:\\\\Firmware\\\\J\u00f6rg's app.bin\"",
       "\"app_Path\"=\"/home/j\u00f6rg/new.bin\"");
  swap("dword:00000409", "dword:00000408");
  // The byte-order mark, encoding, CR LF line ends and version 5 header must all outlast the
  // writes; only the two values differ.
  EXPECT_EQ(ReadSettings(), Utf16Export(expected));
  EXPECT_EQ(store.ReadString(kAppPathValue), "/home/j\u00f6rg/new.bin");

  // A path that is no UTF-8 cannot go into a UTF-16 file: the write is dropped.
  store.WriteString(kAppPathValue, "/home/j\xF6rg/old.bin");
  EXPECT_EQ(ReadSettings(), Utf16Export(expected));
}

TEST_F(FileKeyTest, ValueWrittenAfterAFileEndingInDoubleBackslashesReadsBack) {
  for (const std::string& ending :
       {"\"\"=hex\\\\"s, "\"a\"=dword:00000001\n\"blob\"=hex:01,02,\\\\"s, "\"blob\"=hex:01,02,\\"s,
        "\"blob\"=hex:01,02,\\\n\n; more to come\n"s}) {
    SCOPED_TRACE(ending);
    // The file holds only another key, so the first write has to add our section at the end. A
    // trailing backslash could make the new section line a continuation of the hex value, and the
    // second write would then not find the section.
    const std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n" + ending;
    WriteSettings(text);
    SettingsStore store(kSettingsKeyPath);
    store.WriteDword(kFirmwareValue, 1032);
    store.WriteString(kAppPathValue, "/a.bin");
    EXPECT_EQ(store.ReadDword(kFirmwareValue), 1032u);
    EXPECT_EQ(store.ReadString(kAppPathValue), "/a.bin");
    const std::string written = ReadSettings();
    // The original text stays as an exact prefix, so whatever separates the new section from the
    // ending is added after it.
    EXPECT_EQ(written.substr(0, text.size()), text);
    // Our section holds both values; a second copy of it would mean the first was lost.
    const std::size_t ours = written.find(kKeySection + "\n\"Firmware\"");
    ASSERT_NE(ours, std::string::npos) << written;
    EXPECT_EQ(written.find(kKeySection + "\n\"Firmware\"", ours + 1), std::string::npos) << written;
  }
}

TEST_F(FileKeyTest, FolderThatCannotBeMadeLeavesTheStoreKeyless) {
  // The configuration folder is a file, so nothing can be created below it.
  fs::remove(root_);
  WriteFile(root_, "not a folder");
  SettingsStore store(kSettingsKeyPath);
  // A store without a key can still be used: the calls below drop writes and return defaults.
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
  // The folder under the temporary name is not empty, so neither opening it as a file nor a plain
  // remove can clear the way.
  SettingsStore store(kSettingsKeyPath);
  store.WriteDword(kFirmwareValue, 1033);
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 1032u);
  EXPECT_EQ(ReadSettings(), text);
  // The obstacle is removed so that the next part fails through the folder's permissions alone.
  fs::remove_all(TemporaryFileFor(SettingsFile()));

  if (!PermissionsApply()) GTEST_SKIP() << "root writes into any folder";
  // Read and execute rights still let the existing file be opened, but no temporary file can be
  // created beside it.
  fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec);
  SettingsStore readOnly(kSettingsKeyPath);
  // Having a key depends on the existing file, not on being able to write it.
  EXPECT_TRUE(readOnly.hasKey());
  readOnly.WriteString(kAppPathValue, "/a.bin");
  EXPECT_EQ(readOnly.ReadDword(kFirmwareValue), 1032u);
  EXPECT_EQ(readOnly.ReadString(kAppPathValue), "");
  EXPECT_EQ(ReadSettings(), text);

  // With no file yet and a folder that cannot take one, the store is keyless.
  fs::permissions(Folder(), fs::perms::owner_all);
  fs::remove_all(Folder());
  // The program's folder is gone and its parent is read-only, so construction cannot create it.
  // The fixture's TearDown gives the rights back before removing everything.
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  SettingsStore keyless(kSettingsKeyPath);
  EXPECT_FALSE(keyless.hasKey());
  EXPECT_EQ(keyless.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tzv
