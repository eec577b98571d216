// Takes a fuzzer's input apart into the values a target needs; once it runs
// out, every value is zero or empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

// A property of the target that does not hold: a crash, as the fuzzer sees it.
#define TZV_FUZZ_CHECK(condition)                                                        \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace tzv::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  bool empty() const { return bytes_.empty(); }
  std::size_t remaining() const { return bytes_.size(); }

  std::uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const std::uint8_t byte = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return byte;
  }

  std::uint32_t Word() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }

  std::vector<std::uint8_t> Bytes(std::size_t count) {
    const std::size_t n = count < bytes_.size() ? count : bytes_.size();
    std::vector<std::uint8_t> taken(bytes_.begin(),
                                    bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    bytes_ = bytes_.subspan(n);
    return taken;
  }

  // A length byte, then that many bytes (at most `limit`).
  std::vector<std::uint8_t> Sized(std::size_t limit) { return Bytes(Byte() % (limit + 1)); }

  std::string Text(std::size_t limit) {
    const std::vector<std::uint8_t> bytes = Sized(limit);
    return std::string(bytes.begin(), bytes.end());
  }

  std::vector<std::uint8_t> Rest() { return Bytes(bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace tzv::fuzz
