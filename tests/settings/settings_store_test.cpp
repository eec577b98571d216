#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config_home_fixture.h"

namespace tzv {
namespace {

// The state of the file before a read and the three results expected from it. An empty string for
// the lines still writes a file with the key in it, which is a different case from having no file.
struct ReadCase {
  std::string what;
  std::optional<std::string> values;  // the key's value lines; nothing: no settings file yet
  std::uint32_t firmware;
  std::string loaderPath;
  std::string appPath;
};

class StoreReads : public ConfigHomeTest {};

TEST_F(StoreReads, WhatTheStoreMakesOfEachStoredShape) {
  const std::string a1023(1023, 'a');
  const std::string a1024(1024, 'a');
  // The quoted forms pass through the file's escaping first: a single backslash and a doubled one
  // both read as one, so either spelling gives C:\Images. Lines apply in order, so a later line
  // replaces an earlier one and "=-" takes it away again. In the last case the body opens a second
  // section, which moves its Firmware line out of the store's key.
  const std::vector<ReadCase> cases = {
      {"no key yet", std::nullopt, 0xFFFFFFFF, "", ""},
      {"empty key", "", 0xFFFFFFFF, "", ""},
      {"loader chosen",
       "\"Firmware\"=dword:00000408\n\"loader_Path\"=\"/img/loader.dat\"\n"
       "\"app_Path\"=\"/img/app.bin\"\n",
       1032, "/img/loader.dat", "/img/app.bin"},
      {"firmware 7", "\"Firmware\"=dword:00000007\n", 7, "", ""},
      {"firmware 0", "\"Firmware\"=dword:00000000\n", 0, "", ""},
      {"binary 08 04 00 00", "\"Firmware\"=hex:08,04,00,00\n", 1032, "", ""},
      {"binary 09 04 keeps the upper FF bytes", "\"Firmware\"=hex:09,04\n", 0xFFFF0409, "", ""},
      {"six bytes of binary", "\"Firmware\"=hex:08,04,00,00,00,00\n", 0xFFFFFFFF, "", ""},
      {"no data at all", "\"Firmware\"=hex(4):\n", 0xFFFFFFFF, "", ""},
      {"type is not looked at", "\"Firmware\"=\"ab\"\n", 0xFF006261, "", ""},
      {"expand string comes back unexpanded",
       "\"app_Path\"=hex(2):25,48,4f,4d,45,25,5c,61,70,70,2e,62,69,6e,00\n", 0xFFFFFFFF, "",
       "%HOME%\\app.bin"},
      {"1023 characters read whole", "\"app_Path\"=\"" + a1023 + "\"\n", 0xFFFFFFFF, "", a1023},
      {"1024 characters read empty", "\"app_Path\"=\"" + a1024 + "\"\n", 0xFFFFFFFF, "", ""},
      // The file holds what regedit imports, and regedit ends such data with a NUL.
      {"string data without its NUL gets one", "\"app_Path\"=hex(1):2f,61\n", 0xFFFFFFFF, "", "/a"},
      {"zero-length string", "\"app_Path\"=hex(1):\n", 0xFFFFFFFF, "", ""},
      {"dword named app_Path", "\"app_Path\"=dword:00000408\n", 0xFFFFFFFF, "", ""},
      {"binary holding a text", "\"app_Path\"=hex:2f,61,00\n", 0xFFFFFFFF, "", ""},
      {"multi string gives its first path",
       "\"app_Path\"=hex(7):2f,61,2e,62,69,6e,00,2f,62,2e,62,69,6e,00,00\n", 0xFFFFFFFF, "",
       "/a.bin"},
      {"multi string without its closing NUL", "\"app_Path\"=hex(7):2f,61,00\n", 0xFFFFFFFF, "",
       ""},
      {"string up to its first NUL", "\"app_Path\"=hex(1):2f,61,00,2f,62,00\n", 0xFFFFFFFF, "",
       "/a"},
      {"single-byte text as it is", "\"loader_Path\"=\"/home/j\xF6rg/l.dat\"\n", 0xFFFFFFFF,
       "/home/j\xF6rg/l.dat", ""},
      {"hand-written backslashes stand for themselves",
       "\"loader_Path\"=\"C:\\Images\\l.dat\"\n\"app_Path\"=\"C:\\\\Images\\\\a.bin\"\n",
       0xFFFFFFFF, "C:\\Images\\l.dat", "C:\\Images\\a.bin"},
      {"names ignore case", "\"FIRMWARE\"=dword:00000409\n", 1033, "", ""},
      {"the last line of a value counts",
       "\"Firmware\"=dword:00000408\n\"Firmware\"=dword:00000409\n", 1033, "", ""},
      {"a deleted value is absent", "\"Firmware\"=dword:00000408\n\"Firmware\"=-\n", 0xFFFFFFFF, "",
       ""},
      {"values of another key are not ours",
       "\n[HKEY_CURRENT_USER\\Software\\Corvane\\Other]\n\"Firmware\"=dword:00000408\n", 0xFFFFFFFF,
       "", ""},
  };

  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's folder is set up once for the whole test, so the file of the previous case
    // would still be there. The case without a file depends on this; removing a file that does not
    // exist is no error.
    std::filesystem::remove(SettingsFile());
    if (c.values) WriteSettings(KeyFile(*c.values));
    SettingsStore store(kSettingsKeyPath);
    // Holds for the case without a file as well: a store can have a key before there is anything
    // to read from it.
    EXPECT_TRUE(store.hasKey());
    // The three names are read in every case, so a value that leaked into another name would show.
    EXPECT_EQ(store.ReadDword(kFirmwareValue), c.firmware);
    EXPECT_EQ(store.ReadString(kLoaderPathValue), c.loaderPath);
    EXPECT_EQ(store.ReadString(kAppPathValue), c.appPath);
  }
}

class StoreWrites : public ConfigHomeTest {};

// Compares the whole file, so the order and number of lines count as well as their form: new
// values follow each other in the order they were written.
TEST_F(StoreWrites, LinesAsRegeditWritesThemAndReadBack) {
  SettingsStore store(kSettingsKeyPath);
  store.WriteDword(kFirmwareValue, 1032);
  // In the file each backslash is doubled and each quote gets a backslash before it, so \"new"
  // becomes \\\"new\". The literals below escape that text once more for C++.
  store.WriteString(kLoaderPathValue, "C:\\img\\\"new\".dat");
  store.WriteString(kAppPathValue, "");
  EXPECT_EQ(ReadSettings(), KeyFile("\"Firmware\"=dword:00000408\n"
                                    "\"loader_Path\"=\"C:\\\\img\\\\\\\"new\\\".dat\"\n"
                                    "\"app_Path\"=\"\"\n"));

  // A second write of a value replaces its line.
  store.WriteDword(kFirmwareValue, 1033);
  // The changed lines keep their places around loader_Path, which was not written again and must
  // stay as it was.
  store.WriteString(kAppPathValue, "/img/app.bin");
  EXPECT_EQ(ReadSettings(), KeyFile("\"Firmware\"=dword:00000409\n"
                                    "\"loader_Path\"=\"C:\\\\img\\\\\\\"new\\\".dat\"\n"
                                    "\"app_Path\"=\"/img/app.bin\"\n"));

  // A second store has to get these values from the file, which shows that the escaping is undone
  // on reading.
  SettingsStore later(kSettingsKeyPath);
  EXPECT_EQ(later.ReadDword(kFirmwareValue), 1033u);
  EXPECT_EQ(later.ReadString(kLoaderPathValue), "C:\\img\\\"new\".dat");
  EXPECT_EQ(later.ReadString(kAppPathValue), "/img/app.bin");
}

// A line break inside quotes would end the value's line early, and a NUL would end the text, so
// such strings are written as hex bytes with the string type 1.
TEST_F(StoreWrites, TextsTheQuotedFormCannotHoldGoAsHexStrings) {
  SettingsStore store(kSettingsKeyPath);
  const std::string withBreak = "/img/two\nlines.bin";
  store.WriteString(kAppPathValue, withBreak);
  // The length of 5 keeps the inner NUL; without it the string would stop after "/a". The file
  // then holds six bytes, the five given and the closing NUL.
  store.WriteString(kLoaderPathValue, std::string("/a\0/b", 5));
  EXPECT_EQ(ReadSettings(),
            KeyFile("\"app_Path\"=hex(1):2f,69,6d,67,2f,74,77,6f,0a,6c,69,6e,65,73,2e,62,69,6e,00\n"
                    "\"loader_Path\"=hex(1):2f,61,00,2f,62,00\n"));
  EXPECT_EQ(store.ReadString(kAppPathValue), withBreak);
  // The bytes after the first NUL are in the file, but a string read stops there.
  EXPECT_EQ(store.ReadString(kLoaderPathValue), "/a");
}

// A key that records what reaches it, for the store's side of the contract.
class RecordingKey : public SettingsKey {
 public:
  std::optional<StoredValue> Query(const std::string&) override { return std::nullopt; }
  bool Set(const std::string& name, std::uint32_t type,
           std::span<const std::uint8_t> data) override {
    names.push_back(name);
    // Copies the bytes, since the span only borrows the caller's memory and may not outlive the
    // call.
    values.push_back({type, {data.begin(), data.end()}});
    return false;  // a failed write must stay invisible
  }
  // Grows in step with the values below: the same index in both belongs to the same Set call.
  std::vector<std::string> names;
  std::vector<StoredValue> values;
};

TEST(StoreContract, WritesHandTheKeyRegistryTypedData) {
  auto key = std::make_unique<RecordingKey>();
  // Taken before the move, which leaves the pointer null. The object itself stays where it is,
  // owned by the store, so the reference is good for as long as the store lives.
  RecordingKey& seen = *key;
  SettingsStore store(kSettingsKeyPath, std::move(key));
  // Four different bytes make the order visible: the lowest, 08, has to come first.
  store.WriteDword(kFirmwareValue, 0x01020408);
  store.WriteString(kAppPathValue, "/a");
  store.WriteString(kLoaderPathValue, "");

  // Stops the test on a wrong count, because the lines below index up to 2. It also shows that a
  // Set that returned false was not tried again.
  ASSERT_EQ(seen.values.size(), 3u);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"Firmware", "app_Path", "loader_Path"}));
  EXPECT_EQ(seen.values[0].type, TypeDword);
  EXPECT_EQ(seen.values[0].data, (std::vector<std::uint8_t>{0x08, 0x04, 0x02, 0x01}));
  EXPECT_EQ(seen.values[1].type, TypeString);
  EXPECT_EQ(seen.values[1].data, (std::vector<std::uint8_t>{'/', 'a', 0}));
  EXPECT_EQ(seen.values[2].data, (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(store.path(), kSettingsKeyPath);
}

// A key that answers with fixed stored values, as a registry may hold them.
class FixedKey : public SettingsKey {
 public:
  explicit FixedKey(StoredValue value) : value_(std::move(value)) {}
  // Gives the same value for whatever name is asked, so the name used in the test does not matter.
  std::optional<StoredValue> Query(const std::string&) override { return value_; }
  bool Set(const std::string&, std::uint32_t, std::span<const std::uint8_t>) override {
    return false;
  }

 private:
  StoredValue value_;
};

// Checks the rule in the store itself, with bytes that no file key has completed. That is why "/a"
// without its NUL reads empty here, while the same bytes in a settings file read as "/a".
TEST(StoreContract, StringReadsAcceptOnlyNulTerminatedStringTypes) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::uint32_t type;
    std::string data;  // the stored bytes
    std::string text;  // what ReadString gives
  };
  const std::string a1023(1023, 'a');
  // The s suffix keeps the NULs written in a literal: "/a\0"s is three bytes, plain "/a" is two. A
  // list needs a second NUL to close it, so "/a\0"s is accepted as a string but not as a list.
  const std::vector<Case> cases = {
      {"string", TypeString, "/a\0"s, "/a"},
      {"string without its NUL", TypeString, "/a", ""},
      {"zero-length string", TypeString, "", ""},
      {"expand string", TypeExpandString, "%X%\0"s, "%X%"},
      {"list without its closing NUL", TypeMultiString, "/a\0"s, ""},
      {"list of one empty string", TypeMultiString, "\0"s, ""},
      {"dword", TypeDword, "/a\0\0"s, ""},
      {"binary", TypeBinary, "/a\0"s, ""},
      {"1023 characters and the NUL", TypeString, a1023 + '\0', a1023},
      {"1024 characters and the NUL", TypeString, a1023 + "a\0"s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes the bytes as they are, with no NUL added.
    StoredValue stored{c.type, {c.data.begin(), c.data.end()}};
    SettingsStore store(kSettingsKeyPath, std::make_unique<FixedKey>(stored));
    EXPECT_EQ(store.ReadString(kAppPathValue), c.text);
  }
}

// A null key is a valid state. The writes come before the reads to show that they are neither
// reported as failed nor remembered by the store.
TEST(StoreContract, KeylessStoreGivesDefaultsAndDropsWrites) {
  SettingsStore store(kSettingsKeyPath, nullptr);
  EXPECT_FALSE(store.hasKey());
  store.WriteDword(kFirmwareValue, 1032);
  store.WriteString(kAppPathValue, "/img/app.bin");
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
  EXPECT_EQ(store.ReadString(kAppPathValue), "");
}

}  // namespace
}  // namespace tzv
