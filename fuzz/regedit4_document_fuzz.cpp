// The settings file as text: whatever a person, another program or a crash
// left in it. An untouched document is written back byte for byte; setting
// one value changes that value alone, and reads back as set.
#include <algorithm>
#include <map>

#include "fuzz_input.h"
#include "settings/linux/regedit4_format.h"

namespace {

std::string Folded(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return folded;
}

bool operator==(const tzv::StoredValue& a, const tzv::StoredValue& b) {
  return a.type == b.type && a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tzv;
  fuzz::FuzzInput input(data, size);
  // What to set, then the file.
  const std::uint8_t typeChoice = input.Byte();
  const std::string name = input.Text(12);
  const std::vector<std::uint8_t> bytes = input.Sized(48);
  const std::uint8_t keyChoice = input.Byte();
  const std::vector<std::uint8_t> rest = input.Rest();
  const std::string text(rest.begin(), rest.end());

  regedit4::Document document = regedit4::Document::Parse(text);
  TZV_FUZZ_CHECK(document.Serialise() == text);

  // The key: one of the file's sections, or one it does not have.
  std::vector<std::string> sections;
  for (const regedit4::Entry& entry : document.entries()) {
    if (entry.kind == regedit4::EntryKind::Section) sections.push_back(entry.section);
  }
  const std::string key =
      keyChoice < sections.size() ? sections[keyChoice] : "HKEY_CURRENT_USER\\Software\\Fuzz";

  // Every value the file holds now, as Find reads it.
  std::map<std::pair<std::string, std::string>, std::optional<StoredValue>> before;
  std::string section;
  for (const regedit4::Entry& entry : document.entries()) {
    if (entry.kind == regedit4::EntryKind::Section) section = entry.section;
    if (entry.kind == regedit4::EntryKind::Value || entry.kind == regedit4::EntryKind::Deletion) {
      before[{Folded(section), Folded(entry.name)}] = document.Find(section, entry.name);
    }
  }

  static constexpr std::uint32_t kTypes[] = {
      TypeString, TypeExpandString, TypeBinary, TypeDword, TypeMultiString, TypeNone, 11};
  StoredValue value{kTypes[typeChoice % 7], bytes};
  if (value.type == TypeDword) value.data.resize(4);

  if (!document.Set(key, name, value)) {
    TZV_FUZZ_CHECK(document.Serialise() == text);
    return 0;
  }
  const std::string written = document.Serialise();
  const regedit4::Document reread = regedit4::Document::Parse(written);
  TZV_FUZZ_CHECK(reread.Serialise() == written);
  // Reading gives string-typed data a final NUL where it has none, as regedit
  // stores it.
  StoredValue stored = value;
  const bool stringType =
      value.type == TypeString || value.type == TypeExpandString || value.type == TypeMultiString;
  if (stringType && (stored.data.empty() || stored.data.back() != 0)) stored.data.push_back(0);
  const std::optional<StoredValue> found = reread.Find(key, name);
  TZV_FUZZ_CHECK(found.has_value() && (*found == value || *found == stored));
  for (const auto& [where, was] : before) {
    if (where == std::make_pair(Folded(key), Folded(name))) continue;
    const std::optional<StoredValue> now = reread.Find(where.first, where.second);
    TZV_FUZZ_CHECK(now.has_value() == was.has_value());
    if (now) TZV_FUZZ_CHECK(*now == *was);
  }
  return 0;
}
