/*
 * Checks the decisions behind the window without opening one: which firmware kind and path to show
 * at start, what a click or a browsed file stores, which upgrade target applies, how filter lists
 * are split and where the file dialog opens. Settings go through an in-memory key that logs its
 * traffic, so the tests can pin the number and order of reads and writes as well as the results.
 * The folder tests work on real directories below the temporary folder.
 */
#include "ui/window_decisions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/resource_ids.h"

#ifdef _WIN32
// Last: windows.h's macros would rename the window's ids declared above.
#include "ui/win32/win32_test_support.h"
#endif

namespace tzv {
namespace {

// A settings key in memory that counts the reads of each value and records
// every operation in order.
struct KeyRecord {
  std::map<std::string, StoredValue> values;
  // Counted by name, also when the value is missing; a name never read gives 0.
  std::map<std::string, int> queries;
  std::vector<std::string> operations;
  // Successive results of "Firmware" reads, overriding `values` while any remain.
  std::vector<std::uint32_t> firmwareSequence;
};

// The store owns the key, but the record is shared, so a test can inspect and change the values
// after handing the key over.
class MemoryKey : public SettingsKey {
 public:
  explicit MemoryKey(std::shared_ptr<KeyRecord> record) : record_(std::move(record)) {}

  std::optional<StoredValue> Query(const std::string& name) override {
    ++record_->queries[name];
    record_->operations.push_back("read " + name);
    // Hands out one queued value per read, which imitates a setting that changes between two
    // reads. Once the queue is empty, reads fall back to the stored value.
    if (name == kFirmwareValue && !record_->firmwareSequence.empty()) {
      const std::uint32_t value = record_->firmwareSequence.front();
      record_->firmwareSequence.erase(record_->firmwareSequence.begin());
      return Dword(value);
    }
    const auto found = record_->values.find(name);
    if (found == record_->values.end()) return std::nullopt;
    return found->second;
  }

  bool Set(const std::string& name, std::uint32_t type,
           std::span<const std::uint8_t> data) override {
    record_->operations.push_back("write " + name);
    record_->values[name] = StoredValue{type, {data.begin(), data.end()}};
    return true;
  }

  // Little-endian, as the registry keeps a DWORD: 1032 is 0x0408 and becomes 08 04 00 00.
  static StoredValue Dword(std::uint32_t value) {
    return {TypeDword,
            {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
  }
  static StoredValue String(const std::string& text) {
    StoredValue value{TypeString, {text.begin(), text.end()}};
    // The stored data includes the terminating zero, so comparisons with this helper also check
    // that the code under test writes it.
    value.data.push_back(0);
    return value;
  }

 private:
  std::shared_ptr<KeyRecord> record_;
};

// Each test gets an empty record and a store on top of it.
class WindowDecisions : public ::testing::Test {
 protected:
  WindowDecisions()
      : record(std::make_shared<KeyRecord>()),
        settings(kSettingsKeyPath, std::make_unique<MemoryKey>(record)) {}

  // Writes straight into the record, so the setup leaves no trace in the operations or counts.
  void StorePaths() {
    record->values[kLoaderPathValue] = MemoryKey::String("/img/loader.dat");
    record->values[kAppPathValue] = MemoryKey::String("/img/app.bin");
  }
  int FirmwareReads() { return record->queries[kFirmwareValue]; }

  std::shared_ptr<KeyRecord> record;
  SettingsStore settings;
};

TEST_F(WindowDecisions, StartRestoresTheKindAndItsPathOnlyForTheTwoKindIds) {
  struct Case {
    const char* name;
    std::optional<StoredValue> firmware;
    std::uint32_t kind;
    std::optional<std::string> path;
    // The count shows where the checks stop: 1011 fails the lower bound after one read, 1034 the
    // upper bound after two, and 1032 passes both and is read a third time for the result.
    int kindReads;  // lower bound, upper bound, the id itself
    // A stored loader id matches at the first test and needs one read; everything else reaches the
    // second.
    int pathReads;  // the test for IDC_LOADER, then for IDC_APP
  };
  // Each row gives the stored value, the expected kind and path, then the two read counts. A
  // missing value takes two reads, like an id above the range, and the application kind is the
  // fallback in all rows that fail a bound.
  const Case cases[] = {
      {"missing", std::nullopt, IDC_APP, std::nullopt, 2, 2},
      {"loader", MemoryKey::Dword(1032), IDC_LOADER, "/img/loader.dat", 3, 1},
      {"app", MemoryKey::Dword(1033), IDC_APP, "/img/app.bin", 3, 2},
      {"usb id", MemoryKey::Dword(1011), IDC_APP, std::nullopt, 1, 2},
      {"title id", MemoryKey::Dword(1031), IDC_APP, std::nullopt, 1, 2},
      {"interface id", MemoryKey::Dword(1034), IDC_APP, std::nullopt, 2, 2},
      {"zero", MemoryKey::Dword(0), IDC_APP, std::nullopt, 1, 2},
      {"binary 08 04 00 00", StoredValue{TypeBinary, {0x08, 0x04, 0x00, 0x00}}, IDC_LOADER,
       "/img/loader.dat", 3, 1},
      // Two bytes leave the upper bytes at 0xFF: 0xFFFF0409, out of range.
      {"binary 09 04", StoredValue{TypeBinary, {0x09, 0x04}}, IDC_APP, std::nullopt, 2, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case needs its own record and store, since the fixture's store still holds the first
    // record. StorePaths() fills the new one because it goes through the reassigned member.
    record = std::make_shared<KeyRecord>();
    SettingsStore store(kSettingsKeyPath, std::make_unique<MemoryKey>(record));
    StorePaths();
    if (test.firmware) record->values[kFirmwareValue] = *test.firmware;

    EXPECT_EQ(KindToCheckAtStart(store), test.kind);
    EXPECT_EQ(record->queries[kFirmwareValue], test.kindReads);
    // Resets the counts so that the path's reads are measured alone. The operations are kept, so
    // the check for writes below covers both calls.
    record->queries.clear();
    EXPECT_EQ(PathToShowAtStart(store), test.path);
    EXPECT_EQ(record->queries[kFirmwareValue], test.pathReads);
    // Starting stores nothing.
    for (const std::string& operation : record->operations) {
      EXPECT_EQ(operation.rfind("write", 0), std::string::npos) << operation;
    }
  }
}

TEST_F(WindowDecisions, EachTestAtStartReadsFirmwareAfresh) {
  // The button checked is the one of the third read, not of the bound tests.
  record->firmwareSequence = {1033, 1033, 1032};
  // Both bound tests see 1033 and the third read gives 1032, so a version that reads once and
  // keeps the value would return the wrong kind here.
  EXPECT_EQ(KindToCheckAtStart(settings), static_cast<std::uint32_t>(IDC_LOADER));
  // Neither test of the path sees its id: the box stays as it is.
  record->firmwareSequence = {1033, 1032};
  // With both paths stored, the empty result can only come from the ids: the loader test reads
  // 1033 and the application test reads 1032.
  StorePaths();
  EXPECT_EQ(PathToShowAtStart(settings), std::nullopt);
}

TEST_F(WindowDecisions, KindClickStoresTheKindThenShowsItsStoredPath) {
  record->values[kAppPathValue] = MemoryKey::String("/img/app.bin");

  // No loader path is stored yet, and the result is an empty text rather than nullopt: the box is
  // to be cleared, not left alone.
  EXPECT_EQ(ChooseFirmwareKind(settings, IDC_LOADER), std::optional<std::string>(""));
  EXPECT_EQ(record->values[kFirmwareValue].data, MemoryKey::Dword(1032).data);
  EXPECT_EQ(record->values[kFirmwareValue].type, TypeDword);

  EXPECT_EQ(ChooseFirmwareKind(settings, IDC_APP), std::optional<std::string>("/img/app.bin"));
  EXPECT_EQ(record->values[kFirmwareValue].data, MemoryKey::Dword(1033).data);
  // The order matters as well: the kind is written before its path is read, and only the clicked
  // kind's path is read.
  EXPECT_EQ(record->operations, (std::vector<std::string>{"write Firmware", "read loader_Path",
                                                          "write Firmware", "read app_Path"}));
}

TEST_F(WindowDecisions, KindClickOfAnotherIdDoesNothing) {
  // 1034 is the first id past the two kinds.
  for (const int id : {IDC_USB, IDC_TITLE, 0, 1034}) {
    EXPECT_EQ(ChooseFirmwareKind(settings, id), std::nullopt) << id;
  }
  // Ids outside the two kinds cause no reads either, not just no writes.
  EXPECT_TRUE(record->operations.empty());
}

TEST_F(WindowDecisions, BrowsedPathIsStoredUnderTheCheckedKindOnly) {
  struct Case {
    bool loader, app;
    std::vector<std::string> operations;
  };
  // With both buttons checked the loader takes the path, and with none checked nothing is stored.
  const Case cases[] = {
      {true, false, {"write loader_Path"}},
      {false, true, {"write app_Path"}},
      {true, true, {"write loader_Path"}},
      {false, false, {}},
  };
  for (const Case& test : cases) {
    record->operations.clear();
    // Without this, a value left from the previous case could satisfy the checks below.
    record->values.clear();
    StoreBrowsedPath(settings, test.loader, test.app, "/new/image.bin");
    EXPECT_EQ(record->operations, test.operations) << test.loader << test.app;
    if (!test.operations.empty()) {
      // Follows the same precedence as the expected operations: loader first.
      const std::string name = test.loader ? kLoaderPathValue : kAppPathValue;
      EXPECT_EQ(record->values[name].type, TypeString);
      EXPECT_EQ(record->values[name].data, MemoryKey::String("/new/image.bin").data);
    }
  }
}

// The loader wins over the application here too, in line with where StoreBrowsedPath puts the
// path.
TEST(UpgradeTarget, FirstCheckedKindButtonWins) {
  EXPECT_EQ(TargetForKinds(true, false), TargetLoader);
  EXPECT_EQ(TargetForKinds(false, true), TargetApp);
  EXPECT_EQ(TargetForKinds(true, true), TargetLoader);
  EXPECT_EQ(TargetForKinds(false, false), TargetNone);
}

TEST(FileFilters, BrowseOffersBothKindsDatBinAndAllFiles) {
  // Each description pairs with a pattern list split at semicolons, so the first entry yields two
  // patterns.
  EXPECT_EQ(ParseFilterList(BrowseRequest().filter),
            (std::vector<FileFilter>{
                {"Data & Binary Files(*.dat;*.bin)", {"*.dat", "*.bin"}},
                {"Data Files(*.dat)", {"*.dat"}},
                {"Plain Binary Files(*.bin)", {"*.bin"}},
                {"All Files(*.*)", {"*.*"}},
            }));
}

TEST(FileFilters, ListEndsAtAnEmptyFieldAndDropsAnUnpairedDescription) {
  EXPECT_TRUE(ParseFilterList("").empty());
  EXPECT_TRUE(ParseFilterList("||").empty());
  EXPECT_EQ(ParseFilterList("A|*.a"), (std::vector<FileFilter>{{"A", {"*.a"}}}));
  // The empty pattern between the two semicolons is dropped, and so is B, which has no pattern
  // field after it.
  EXPECT_EQ(ParseFilterList("A|*.a;;*.b|B"), (std::vector<FileFilter>{{"A", {"*.a", "*.b"}}}));
  // The empty field after *.a stands where the next description would be and ends the list, so the
  // complete pair for B is never reached.
  EXPECT_EQ(ParseFilterList("A|*.a||B|*.b||"), (std::vector<FileFilter>{{"A", {"*.a"}}}));
}

// Folders on disk for the start folder of "Browse", with the working folder
// moved into them for relative paths.
class BrowseFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the folder keeps the tests of this fixture out of each other's files.
    root_ = std::filesystem::temp_directory_path() /
            ("tzv-browse-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run may have left under the same name.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "images");
    std::filesystem::create_directories(root_ / "last");
    // The working folder belongs to the whole process, so it is remembered here and restored in
    // TearDown.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    // Must come before the removal, because Windows does not delete a folder that is some
    // process's working folder.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(root_);
  }
  std::string At(const char* relative) const { return (root_ / relative).string(); }

  std::filesystem::path root_;
  std::filesystem::path previous_;
};

TEST_F(BrowseFolderTest, OpensInTheFolderOfThePathInTheBoxElseTheLastChosen) {
  struct Case {
    std::string inBox;
    std::string last;
    std::string expected;
  };
  // The box wins whenever it names an existing folder or a file in one, and relative paths count
  // from the working folder. Otherwise the last chosen folder is used if it exists, and if that is
  // gone too the result is empty.
  const std::vector<Case> cases{
      // A file need not exist for its folder to be the start.
      {At("images/app.bin"), At("last"), At("images")},
      {At("images"), At("last"), At("images")},
      {At("images/"), "", At("images")},
      {"images/app.bin", At("last"), At("images")},
      {"app.bin", At("last"), root_.string()},
      {At("gone/app.bin"), At("last"), At("last")},
      {"", At("last"), At("last")},
      {At("gone/app.bin"), At("gone"), ""},
      {"", "", ""},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE("box \"" + each.inBox + "\", last \"" + each.last + "\"");
    // Both sides are normalized because the test paths may mix slash and backslash on Windows,
    // which says nothing about the folder chosen.
    EXPECT_EQ(std::filesystem::path(BrowseStartFolder(each.inBox, each.last)).lexically_normal(),
              std::filesystem::path(each.expected).lexically_normal());
  }
}

TEST_F(BrowseFolderTest, TheFolderOfAChosenFileIsAbsolute) {
  EXPECT_EQ(FolderOf(At("images/app.bin")), At("images"));
  // The relative path resolves against the working folder that SetUp moved to root_.
  EXPECT_EQ(FolderOf("images/app.bin"), At("images"));
}

#ifdef _WIN32
// The box and the file dialog give ANSI text: folders named with characters
// of the ANSI code page are found, where the code page has them (the first
// two in 1252; the rest in 936, the last with "\\" as its second byte).
TEST_F(BrowseFolderTest, OpensFoldersNamedInTheAnsiCodePage) {
  const std::vector<std::wstring> names = {L"Bob\u2019s", L"v1\u20132", L"\u56fa\u4ef6", L"\u4e57"};
  int tried = 0;
  for (const std::wstring& name : names) {
    const std::optional<std::string> ansi = InAnsiCodePage(name);
    // A name the code page cannot hold has no ANSI form to test with.
    if (!ansi) continue;
    ++tried;
    // Created from the wide name, so the folder on disk is right whatever the ANSI conversion
    // does.
    std::filesystem::create_directories(root_ / name);
    // Joined as bytes: At("") ends in a separator, and the ANSI name follows unconverted.
    const std::string folder = At("") + *ansi;
    SCOPED_TRACE(folder);
    // With no last folder to fall back on, the result must come from the box. The last name also
    // catches a search for backslashes byte by byte, which would cut its character in half.
    EXPECT_EQ(BrowseStartFolder(folder + "\\app.bin", ""), folder);
    EXPECT_EQ(BrowseStartFolder(folder, ""), folder);
    // The reverse case: an empty box, so the last folder itself must be recognized from its ANSI
    // name.
    EXPECT_EQ(BrowseStartFolder("", folder), folder);
    EXPECT_EQ(FolderOf(folder + "\\app.bin"), folder);
    EXPECT_EQ(FolderOf(*ansi + "\\app.bin"), folder) << "relative to the working folder";
  }
  // Reports a skip instead of a pass when the loop checked nothing.
  if (tried == 0) GTEST_SKIP() << "the ANSI code page " << GetACP() << " has none of these names";
}
#endif

}  // namespace
}  // namespace tzv
