// What the store makes of every shape a value can be stored in, on the
// platform's own user key: the same cases on the registry and on the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/settings_store.h"
#include "user_key_fixture.h"

namespace tzv {
namespace {

// The view carries its length, so NULs inside the text are copied too. A plain literal stops
// before its terminator: Bytes("/a") gives two bytes, while Bytes(std::string("/a\0", 3)) gives
// three.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// One value to store and what both reads give afterwards. A case stores a single name, so the read
// of the other name has to give its default, 0xFFFFFFFF or the empty string.
struct StoredCase {
  std::string what;
  std::string name;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  std::uint32_t firmware;  // ReadDword("Firmware") afterwards
  std::string appPath;     // ReadString("app_Path") afterwards
};

// Sets up values through SettingsKey rather than through SettingsStore, because the store's two
// write methods take no type and could not produce most of the shapes tested here.
class Contract : public UserKeyTest {
 protected:
  // Returns void because the ASSERT macros need that. A failed one leaves this function but not
  // the calling test, which goes on to its reads.
  static void Store(const std::string& keyPath, const std::string& name, std::uint32_t type,
                    const std::vector<std::uint8_t>& data) {
    // The key is released on return, so the data is set and the handle gone before the test opens
    // its store on the same path.
    std::unique_ptr<SettingsKey> key = OpenUserKey(keyPath);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->Set(name, type, data));
  }
};

TEST_F(Contract, FirstOpenCreatesTheKeyEmpty) {
  // Has to come before the store is built, since opening is what may create the key.
  EXPECT_FALSE(KeyExists());
  SettingsStore store(KeyPath());
  EXPECT_TRUE(store.hasKey());
  // A missing number reads as all bits set rather than 0, which keeps a stored 0 distinct from no
  // value.
  EXPECT_EQ(store.ReadDword(kFirmwareValue), 0xFFFFFFFFu);
  EXPECT_EQ(store.ReadString(kLoaderPathValue), "");
  EXPECT_EQ(store.ReadString(kAppPathValue), "");
  // Nothing was read into existence.
  std::unique_ptr<SettingsKey> key = OpenUserKey(KeyPath());
  ASSERT_NE(key, nullptr);
  // Asked of the key itself, because the store's default would look the same whether the value is
  // absent or unreadable.
  EXPECT_FALSE(key->Query(kFirmwareValue).has_value());
}

// The registry keeps string data as it was set, and a string without its NUL
// reads empty. The file is regedit's text, and regedit gives such data its NUL
// on import, so the file reads it as the registry would after an import.
#ifdef _WIN32
constexpr const char* kStringWithoutNulReads = "";
#else
constexpr const char* kStringWithoutNulReads = "/a";
#endif

// Number reads lay the stored bytes, low byte first, over 0xFFFFFFFF. The bytes 09 04 replace the
// lower half and give 0xFFFF0409, and "ab" with its NUL, 61 62 00, gives 0xFF006261. Data longer
// than four bytes leaves the default untouched.
TEST_F(Contract, EachStoredShapeReadsAsTheStoreReadsIt) {
  // The limit counts the NUL: 1023 characters make 1024 bytes and still fit, 1024 characters make
  // 1025 and read as empty.
  const std::string a1023(1023, 'a');
  const std::string a1024(1024, 'a');
  const std::vector<StoredCase> cases = {
      {"dword 1032", "Firmware", TypeDword, {0x08, 0x04, 0, 0}, 1032, ""},
      {"dword 0", "Firmware", TypeDword, {0, 0, 0, 0}, 0, ""},
      {"binary 08 04 00 00", "Firmware", TypeBinary, {0x08, 0x04, 0, 0}, 1032, ""},
      {"binary 09 04 keeps the upper FF bytes",
       "Firmware",
       TypeBinary,
       {0x09, 0x04},
       0xFFFF0409,
       ""},
      {"six bytes of binary", "Firmware", TypeBinary, {8, 4, 0, 0, 0, 0}, 0xFFFFFFFF, ""},
      {"no data at all", "Firmware", TypeDword, {}, 0xFFFFFFFF, ""},
      {"the type is not looked at", "Firmware", TypeString, Bytes(std::string("ab\0", 3)),
       0xFF006261, ""},
      {"expand string comes back unexpanded", "app_Path", TypeExpandString,
       Bytes(std::string("%HOMEDRIVE%\\app.bin\0", 20)), 0xFFFFFFFF, "%HOMEDRIVE%\\app.bin"},
      {"1023 characters read whole", "app_Path", TypeString, Bytes(a1023 + '\0'), 0xFFFFFFFF,
       a1023},
      {"1024 characters read empty", "app_Path", TypeString, Bytes(a1024 + '\0'), 0xFFFFFFFF, ""},
      {"string without its NUL", "app_Path", TypeString, Bytes("/a"), 0xFFFFFFFF,
       kStringWithoutNulReads},
      {"zero-length string", "app_Path", TypeString, {}, 0xFFFFFFFF, ""},
      {"dword named app_Path", "app_Path", TypeDword, {0x08, 0x04, 0, 0}, 0xFFFFFFFF, ""},
      {"binary holding a text", "app_Path", TypeBinary, Bytes(std::string("/a\0", 3)), 0xFFFFFFFF,
       ""},
      {"multi string gives its first path", "app_Path", TypeMultiString,
       Bytes(std::string("/a.bin\0/b.bin\0\0", 15)), 0xFFFFFFFF, "/a.bin"},
      {"multi string without its closing NUL", "app_Path", TypeMultiString,
       Bytes(std::string("/a\0", 3)), 0xFFFFFFFF, ""},
      {"string up to its first NUL", "app_Path", TypeString, Bytes(std::string("/a\0/b\0", 6)),
       0xFFFFFFFF, "/a"},
      {"single-byte text as it is", "app_Path", TypeString,
       Bytes(std::string("C:\\j\xF6rg\\a.bin\0", 14)), 0xFFFFFFFF, "C:\\j\xF6rg\\a.bin"},
  };
  int number = 0;
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A key of its own below the test's key, so each case starts empty.
    const std::string keyPath = KeyPath() + "\\case " + std::to_string(++number);
    // The value must be in place before the reads below, and it goes in by the raw key so that its
    // type and bytes are exactly those of the case.
    Store(keyPath, c.name, c.type, c.data);
    SettingsStore store(keyPath);
    EXPECT_EQ(store.ReadDword(kFirmwareValue), c.firmware);
    EXPECT_EQ(store.ReadString(kAppPathValue), c.appPath);
  }
}

TEST_F(Contract, WritesStoreTypedValuesThatOutliveTheStore) {
  {
    // The inner scope destroys this store before the key is opened again, so the checks see what
    // was really stored and not something the store still held.
    SettingsStore store(KeyPath());
    store.WriteDword(kFirmwareValue, 1032);
    store.WriteString(kLoaderPathValue, "C:\\img\\loader.dat");
    store.WriteString(kAppPathValue, "");
  }
  std::unique_ptr<SettingsKey> key = OpenUserKey(KeyPath());
  ASSERT_NE(key, nullptr);
  const std::optional<StoredValue> firmware = key->Query(kFirmwareValue);
  ASSERT_TRUE(firmware.has_value());
  EXPECT_EQ(firmware->type, TypeDword);
  // 1032 is 0x0408, stored as four bytes with the lowest first.
  EXPECT_EQ(firmware->data, (std::vector<std::uint8_t>{0x08, 0x04, 0, 0}));
  const std::optional<StoredValue> loader = key->Query(kLoaderPathValue);
  ASSERT_TRUE(loader.has_value());
  EXPECT_EQ(loader->type, TypeString);
  // The path has 17 characters, and the explicit length of 18 keeps the NUL that is stored with
  // it.
  EXPECT_EQ(loader->data, Bytes(std::string("C:\\img\\loader.dat\0", 18)));
  const std::optional<StoredValue> app = key->Query(kAppPathValue);
  ASSERT_TRUE(app.has_value());
  // An empty string is stored as a single NUL, so the value exists; zero bytes of data would be a
  // different shape.
  EXPECT_EQ(app->data, (std::vector<std::uint8_t>{0}));

  SettingsStore later(KeyPath());
  EXPECT_EQ(later.ReadDword(kFirmwareValue), 1032u);
  EXPECT_EQ(later.ReadString(kLoaderPathValue), "C:\\img\\loader.dat");
  EXPECT_EQ(later.ReadString(kAppPathValue), "");
  later.WriteDword(kFirmwareValue, 1033);
  EXPECT_EQ(later.ReadDword(kFirmwareValue), 1033u);
}

// Both stores are open before the first write, so a store that read its values once at
// construction would fail here. Writing from each side in turn checks both directions.
TEST_F(Contract, TwoStoresOnOneKeySeeEachOthersWritesAtOnce) {
  SettingsStore first(KeyPath());
  SettingsStore second(KeyPath());
  first.WriteString(kAppPathValue, "C:\\a.bin");
  EXPECT_EQ(second.ReadString(kAppPathValue), "C:\\a.bin");
  second.WriteString(kAppPathValue, "C:\\b.bin");
  EXPECT_EQ(first.ReadString(kAppPathValue), "C:\\b.bin");
}

}  // namespace
}  // namespace tzv
