// The settings file on disk, with any contents: a value set through the key
// reads back as set; a file the key refuses to change is left as it was.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_input.h"
#include "settings/linux/file_key.h"

namespace {

struct Folder {
  Folder()
      : path(std::filesystem::temp_directory_path() /
             ("tzv-fuzz-settings-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

std::string Contents(const std::filesystem::path& file) {
  // A file that cannot be opened gives an empty string, because the iterator then equals the end
  // iterator from the start.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tzv;
  // Made on the first input and shared by all later ones of the process; a normal exit removes it.
  static const Folder folder;
  fuzz::FuzzInput input(data, size);
  const std::string name = input.Text(12);
  const std::uint32_t dword = input.Word();
  const std::vector<std::uint8_t> rest = input.Rest();
  const std::string text(rest.begin(), rest.end());

  const std::filesystem::path file = folder.path / "settings.reg";
  {
    // Truncation drops what the previous input left. The inner scope closes the stream, and so
    // flushes the text, before the key is given the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  FileKey key(file, "HKEY_CURRENT_USER\\Software\\Corvane\\Tarvik Zoriv Voredir V2");
  // Lowest byte first, whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(dword), static_cast<std::uint8_t>(dword >> 8),
      static_cast<std::uint8_t>(dword >> 16), static_cast<std::uint8_t>(dword >> 24)};
  if (key.Set(name, TypeDword, bytes)) {
    const std::optional<StoredValue> read = key.Query(name);
    TZV_FUZZ_CHECK(read.has_value() && read->type == TypeDword &&
                   read->data == std::vector<std::uint8_t>(bytes, bytes + 4));
  } else {
    TZV_FUZZ_CHECK(Contents(file) == text);
  }
  return 0;
}
