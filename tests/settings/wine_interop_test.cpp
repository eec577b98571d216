// Wine's own regedit and reg as the judge of our settings files: what the
// store writes imports unchanged; what regedit exports reads by the store's
// rules; a change the store writes into an export leaves a file regedit still
// imports, with only that value changed; hand-written files read as regedit
// reads them. The whole suite runs in one process around one persistent
// wineserver, in a fresh prefix inside the build folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "regedit_syntax_cases.h"
#include "settings/linux/file_key.h"
#include "settings/linux/regedit4_format.h"
#include "settings/settings_store.h"

extern char** environ;

namespace tzv {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;
using regedit4::Document;

// Debian's wine64 is not on PATH; TZV_WINE64 names another one, with its
// wineserver beside it.
const std::string kWine = [] {
  const char* wine = std::getenv("TZV_WINE64");
  return std::string(wine != nullptr && *wine != '\0' ? wine : "/usr/lib/wine/wine64");
}();
const std::string kWineServer = (fs::path(kWine).parent_path() / "wineserver").string();
constexpr const char* kParentKey = "HKEY_CURRENT_USER\\Software\\TzvInterop";

struct Result {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string output;
};

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program with the process's environment and waits for it. Output goes
// to a file, not a pipe: Wine leaves helper processes behind that would hold a
// pipe open.
Result RunProgram(const std::vector<std::string>& args, const fs::path& outputFile) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Result result;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.output = "cannot start " + args[0];
    return result;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.output = ReadFile(outputFile);
  return result;
}

// The prefix and the wineserver that every test of the suite shares.
class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::access(kWine.c_str(), X_OK) != 0) {
      skipReason_ = kWine +
                    " is not installed: the interoperability checks against Wine's regedit "
                    "need it (apt-get install --no-install-recommends wine64 fonts-wine)";
      return;
    }
    root_ = TZV_WINE_PREFIX;
    ::setenv("WINEPREFIX", Prefix().c_str(), 1);
    // A server that an interrupted run left on this prefix goes first.
    std::error_code ignored;
    if (fs::exists(Prefix())) {
      RunProgram({kWineServer, "-k"}, root_ / "stale-wineserver.txt");
      RunProgram({kWineServer, "-w"}, root_ / "stale-wineserver.txt");
    }
    fs::remove_all(root_, ignored);
    fs::create_directories(Prefix());
    fs::create_directories(Work());
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // Wine's single-byte code page is then 1252, which REGEDIT4 text is read in.
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // regedit and reg need no display; none is used even where there is one.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    Result server = RunProgram({kWineServer, "-p"}, Work() / "wineserver.txt");
    serverStarted_ = server.status == 0;
    Result boot = RunProgram({kWine, "wineboot", "-i"}, Work() / "wineboot.txt");
    if (!serverStarted_ || boot.status != 0) {
      failure_ = "Wine did not start: wineserver -p gave " + std::to_string(server.status) + " (" +
                 server.output + "), wineboot -i gave " + std::to_string(boot.status) + " (" +
                 boot.output + ")";
    }
  }

  void TearDown() override {
    if (!serverStarted_) return;
    // Gone before the process ends, so the next run starts on a clean prefix.
    RunProgram({kWineServer, "-k"}, Work() / "wineserver.txt");
    RunProgram({kWineServer, "-w"}, Work() / "wineserver.txt");
  }

  fs::path Prefix() const { return root_ / "prefix"; }
  fs::path Work() const { return root_ / "work"; }
  const std::string& skipReason() const { return skipReason_; }
  const std::string& failure() const { return failure_; }

 private:
  fs::path root_;
  std::string skipReason_;
  std::string failure_;
  bool serverStarted_ = false;
};

WineEnvironment* wine = nullptr;

class WineInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wine->skipReason().empty()) GTEST_SKIP() << wine->skipReason();
    ASSERT_TRUE(wine->failure().empty()) << wine->failure();
    work_ = wine->Work() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work_);
  }

  // The path as a Windows program sees it: Wine maps drive Z: to /.
  static std::string WindowsPath(const fs::path& file) {
    std::string path = "Z:" + file.string();
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  Result Wine(std::vector<std::string> args) {
    args.insert(args.begin(), kWine);
    Result result = RunProgram(args, work_ / "wine-output.txt");
    // Wine itself, busy on a loaded machine, now and then fails to start the
    // program at all ("ShellExecuteEx failed: Internal error"): that is no
    // verdict of regedit's, so the start is tried again.
    for (int retry = 0; retry < 3 && result.status != 0 &&
                        result.output.find("ShellExecuteEx failed") != std::string::npos;
         ++retry) {
      result = RunProgram(args, work_ / "wine-output.txt");
    }
    return result;
  }

  void Import(const std::vector<fs::path>& files) {
    std::vector<std::string> args = {"regedit", "/S"};
    for (const fs::path& file : files) args.push_back(WindowsPath(file));
    Result result = Wine(args);
    ASSERT_EQ(result.status, 0) << result.output;
  }

  // regedit /E of `key` and everything below it, as Wine writes it.
  // A loaded machine has seen regedit /E end with status 1, silently, once:
  // the export is made again before that counts as its verdict.
  std::string Export(const std::string& key, const std::string& fileName) {
    const fs::path file = work_ / fileName;
    Result result = Wine({"regedit", "/E", WindowsPath(file), key});
    for (int retry = 0; retry < 2 && result.status != 0; ++retry) {
      result = Wine({"regedit", "/E", WindowsPath(file), key});
    }
    EXPECT_EQ(result.status, 0) << result.output;
    return ReadFile(file);
  }

  // The names reg query lists under `key` (a line "    name    REG_TYPE ...").
  bool Listed(const std::string& key, const std::string& name) {
    Result query = Wine({"reg", "query", key});
    return query.status == 0 && query.output.find("    " + name + "    REG_") != std::string::npos;
  }

  void RegAdd(const std::string& key, const std::vector<std::string>& value) {
    std::vector<std::string> args = {"reg", "add", key};
    args.insert(args.end(), value.begin(), value.end());
    args.push_back("/f");
    Result result = Wine(args);
    ASSERT_EQ(result.status, 0) << result.output;
  }

  void RegDelete(const std::string& key) {
    Result result = Wine({"reg", "delete", key, "/f"});
    ASSERT_EQ(result.status, 0) << result.output;
  }

  fs::path work_;
};

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

bool IsStringType(std::uint32_t type) {
  return type == TypeString || type == TypeExpandString || type == TypeMultiString;
}

// Single-byte text as code page 1252 reads it, for bytes that it reads as
// Latin-1 (ASCII and A0 to FF), in UTF-8.
std::vector<std::uint8_t> Latin1ToUtf8(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(b);
    } else {
      out.push_back(static_cast<std::uint8_t>(0xC0 | (b >> 6)));
      out.push_back(static_cast<std::uint8_t>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

void ExpectSame(const std::optional<StoredValue>& read,
                const std::optional<StoredValue>& expected) {
  ASSERT_EQ(read.has_value(), expected.has_value());
  if (!read) return;
  EXPECT_EQ(read->type, expected->type);
  EXPECT_EQ(read->data, expected->data);
}

TEST_F(WineInterop, ValuesTheStoreWritesImportUnchanged) {
  const std::string key = kParentKey + "\\Written"s;
  std::vector<std::uint8_t> everyByte;
  for (int i = 0; i < 256; ++i) everyByte.push_back(static_cast<std::uint8_t>(i));
  const std::vector<std::pair<std::string, StoredValue>> values = {
      {"Firmware", {TypeDword, {0x08, 0x04, 0, 0}}},
      {"quotes and backslashes", {TypeString, Bytes("C:\\dir\\\"q\".bin\\\0"s)}},
      {"high bytes", {TypeString, Bytes("/j\xF6rg/\xA0\xE9\xFF.bin\0"s)}},
      {"line breaks", {TypeString, Bytes("two\r\nlines\n\0"s)}},
      {"longest", {TypeString, Bytes(std::string(1023, 'a') + '\0')}},
      {"empty", {TypeString, {0}}},
      {"expand", {TypeExpandString, Bytes("%HOME%\\fw\xE9.bin\0"s)}},
      {"multi", {TypeMultiString, Bytes("/a.bin\0/b\xE9.bin\0\0"s)}},
      {"binary", {TypeBinary, everyByte}},
      {"none", {TypeNone, {1, 2}}},
      {"qword", {11, {1, 2, 3, 4, 5, 6, 7, 8}}},
      {"", {TypeString, Bytes("default\0"s)}},
      {"name with \"quotes\" and \\", {TypeDword, {1, 0, 0, 0}}},
  };
  const fs::path file = work_ / "written.reg";
  FileKey written(file, key);
  for (const auto& [name, value] : values) {
    ASSERT_TRUE(written.Set(name, value.type, value.data)) << name;
  }
  Import({file});

  // Wine reads REGEDIT4 text in code page 1252, and exports it as UTF-16.
  Document back = Document::Parse(Export(key, "back.reg"));
  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    StoredValue expected = value;
    if (IsStringType(value.type)) expected.data = Latin1ToUtf8(value.data);
    ExpectSame(back.Find(key, name), expected);
  }
  Result query = Wine({"reg", "query", key, "/v", "Firmware"});
  EXPECT_NE(query.output.find("REG_DWORD    0x408"), std::string::npos) << query.output;
}

TEST_F(WineInterop, ExportOfEveryTypeReadsByTheStoresRules) {
  const std::string key = kParentKey + "\\Added"s;
  struct Added {
    std::vector<std::string> reg;  // reg add's arguments for the value
    std::uint32_t dword;           // what ReadDword gives
    std::string text;              // what ReadString gives
  };
  const std::string name1023(1023, 'a');
  const std::string name1024(1024, 'a');
  const std::map<std::string, Added> added = {
      {"dword", {{"/t", "REG_DWORD", "/d", "1032"}, 1032, ""}},
      {"binary 08 04 00 00", {{"/t", "REG_BINARY", "/d", "08040000"}, 1032, ""}},
      {"binary 09 04", {{"/t", "REG_BINARY", "/d", "0904"}, 0xFFFF0409, ""}},
      {"binary of six bytes", {{"/t", "REG_BINARY", "/d", "080400000000"}, 0xFFFFFFFF, ""}},
      {"binary holding a text", {{"/t", "REG_BINARY", "/d", "2f6100"}, 0xFF00612F, ""}},
      {"qword", {{"/t", "REG_QWORD", "/d", "1032"}, 0xFFFFFFFF, ""}},
      {"path",
       {{"/t", "REG_SZ", "/d", "C:\\Images\\J\u00f6rg 1.bin"},
        0xFFFFFFFF,
        "C:\\Images\\J\u00f6rg 1.bin"}},
      {"short string", {{"/t", "REG_SZ", "/d", "ab"}, 0xFF006261, "ab"}},
      {"empty string", {{"/t", "REG_SZ", "/d", ""}, 0xFFFFFF00, ""}},
      {"expand", {{"/t", "REG_EXPAND_SZ", "/d", "%HOME%\\fw.bin"}, 0xFFFFFFFF, "%HOME%\\fw.bin"}},
      {"multi", {{"/t", "REG_MULTI_SZ", "/d", "/a.bin\\0/b.bin"}, 0xFFFFFFFF, "/a.bin"}},
      {"1023 characters", {{"/t", "REG_SZ", "/d", name1023}, 0xFFFFFFFF, name1023}},
      {"1024 characters", {{"/t", "REG_SZ", "/d", name1024}, 0xFFFFFFFF, ""}},
  };
  for (const auto& [name, value] : added) {
    std::vector<std::string> args = {"/v", name};
    args.insert(args.end(), value.reg.begin(), value.reg.end());
    RegAdd(key, args);
    // The same loaded run saw one value that reg add said it had added missing
    // from both of Wine's exports: Wine's fault, not the reader's. It is added
    // again then, and that is said in the test's output.
    if (!Listed(key, name)) {
      std::cerr << "reg add of \"" << name << "\" ended with 0 but reg query does not list it; "
                << "adding it again\n";
      RegAdd(key, args);
    }
  }
  RegAdd(key, {"/ve", "/d", "the default"});

  // Both of Wine's ways to export: regedit /E and reg export.
  const fs::path regeditFile = work_ / "regedit.reg";
  WriteFile(regeditFile, Export(key, "regedit.reg"));
  const fs::path regFile = work_ / "reg.reg";
  Result exported = Wine({"reg", "export", key, WindowsPath(regFile), "/y"});
  ASSERT_EQ(exported.status, 0) << exported.output;
  for (const fs::path& file : {regeditFile, regFile}) {
    SCOPED_TRACE(file.filename().string());
    ASSERT_TRUE(ReadFile(file).starts_with("\xFF\xFE"));
    SettingsStore store(kSettingsKeyPath, std::make_unique<FileKey>(file, key));
    for (const auto& [name, value] : added) {
      SCOPED_TRACE(name);
      EXPECT_EQ(store.ReadDword(name), value.dword);
      EXPECT_EQ(store.ReadString(name), value.text);
    }
    EXPECT_EQ(store.ReadString(""), "the default");
    EXPECT_EQ(store.ReadDword("missing"), 0xFFFFFFFFu);
  }
}

TEST_F(WineInterop, ChangeWrittenIntoAnExportImportsWithOnlyThatValueChanged) {
  const std::string key = kParentKey + "\\Changed"s;
  RegAdd(key, {"/v", "Firmware", "/t", "REG_DWORD", "/d", "1032"});
  RegAdd(key, {"/v", "app_Path", "/t", "REG_SZ", "/d", "C:\\old\\app.bin"});
  RegAdd(key, {"/v", "loader_Path", "/t", "REG_EXPAND_SZ", "/d", "%HOME%\\l.dat"});
  RegAdd(key, {"/v", "list", "/t", "REG_MULTI_SZ", "/d", "x\\0y"});
  RegAdd(key, {"/v", "blob", "/t", "REG_BINARY", "/d", std::string(200, 'e')});
  const std::string original = Export(key, "original.reg");
  const fs::path file = work_ / "changed.reg";
  WriteFile(file, original);

  {
    SettingsStore store(kSettingsKeyPath, std::make_unique<FileKey>(file, key));
    store.WriteString(kAppPathValue, "/home/j\u00f6rg/new \"app\".bin");
    store.WriteDword(kFirmwareValue, 1033);
    store.WriteString("added", "two\nlines");
  }
  const std::string changed = ReadFile(file);
  Document ours = Document::Parse(changed);
  EXPECT_EQ(ours.encoding(), regedit4::Encoding::Utf16Le);

  RegDelete(key);
  Import({file});
  Document reimported = Document::Parse(Export(key, "reimported.reg"));
  Document before = Document::Parse(original);
  const std::map<std::string, std::optional<StoredValue>> expected = {
      {"Firmware", StoredValue{TypeDword, {0x09, 0x04, 0, 0}}},
      {"app_Path", StoredValue{TypeString, Bytes("/home/j\u00f6rg/new \"app\".bin\0"s)}},
      {"added", StoredValue{TypeString, Bytes("two\nlines\0"s)}},
      {"loader_Path", before.Find(key, "loader_Path")},
      {"list", before.Find(key, "list")},
      {"blob", before.Find(key, "blob")},
  };
  std::size_t values = 0;
  for (const regedit4::Entry& entry : reimported.entries()) {
    if (entry.kind == regedit4::EntryKind::Value) ++values;
  }
  EXPECT_EQ(values, expected.size());
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(value.has_value());
    ExpectSame(reimported.Find(key, name), value);
    ExpectSame(ours.Find(key, name), value);
  }
}

TEST_F(WineInterop, HandWrittenFilesReadAsRegeditReadsThem) {
  const std::string parent = kParentKey + "\\Syntax"s;
  std::vector<fs::path> files;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < SyntaxCases("").size(); ++i) {
    // A level of its own, so a case that deletes the key above it deletes no other.
    const std::string key = parent + "\\Case" + std::to_string(i) + "\\Key";
    const SyntaxCase c = SyntaxCases(key)[i];
    files.push_back(work_ / ("case" + std::to_string(i) + ".reg"));
    keys.push_back(key);
    WriteFile(files.back(), "REGEDIT4\r\n\r\n[" + key + "]\r\n" + c.body);
  }
  Import(files);
  Document wineRead = Document::Parse(Export(parent, "syntax.reg"));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SyntaxCase c = SyntaxCases(keys[i])[i];
    SCOPED_TRACE(c.what);
    if (c.wineNote != nullptr) continue;
    ExpectSame(wineRead.Find(keys[i], "v"), c.v);
  }
}

TEST_F(WineInterop, SectionWrittenAfterAFileEndingInsideAValueImports) {
  const std::string parent = kParentKey + "\\Endings"s;
  const std::vector<std::string> endings = {
      "\"\"=hex\\\\", "\"a\"=dword:00000001\r\n\"blob\"=hex:01,02,\\\\", "\"blob\"=hex:01,02,\\",
      "\"blob\"=hex:01,02,\\\r\n\r\n; more to come\r\n"};
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < endings.size(); ++i) {
    files.push_back(work_ / ("ending" + std::to_string(i) + ".reg"));
    WriteFile(files.back(),
              "REGEDIT4\r\n\r\n[" + parent + "\\Other" + std::to_string(i) + "]\r\n" + endings[i]);
    FileKey ours(files.back(), parent + "\\Ours" + std::to_string(i));
    ASSERT_TRUE(ours.Set(kFirmwareValue, TypeDword, std::vector<std::uint8_t>{8, 4, 0, 0}));
    ASSERT_TRUE(ours.Set(kAppPathValue, TypeString, Bytes("/a.bin\0"s)));
  }
  Import(files);
  Document wineRead = Document::Parse(Export(parent, "endings.reg"));
  for (std::size_t i = 0; i < endings.size(); ++i) {
    SCOPED_TRACE(endings[i]);
    const std::string ours = parent + "\\Ours" + std::to_string(i);
    ExpectSame(wineRead.Find(ours, kFirmwareValue), StoredValue{TypeDword, {8, 4, 0, 0}});
    ExpectSame(wineRead.Find(ours, kAppPathValue), StoredValue{TypeString, Bytes("/a.bin\0"s)});
  }
}

}  // namespace
}  // namespace tzv

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tzv::wine = new tzv::WineEnvironment;
  ::testing::AddGlobalTestEnvironment(tzv::wine);
  return RUN_ALL_TESTS();
}
