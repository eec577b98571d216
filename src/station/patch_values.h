// Per-board values written into the image: where a value goes, what the
// image must hold there, and each board's own bytes. Pure: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/memory_image.h"

namespace tzv::station {

struct PatchValue {
  std::string text;  // as the records name it: the hex digits, the line, the number
  std::vector<std::uint8_t> bytes;
};

// The bytes of an even number of hex digits; nothing when `text` is not that.
std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view text);

// A values file's lines: one value a line, every line of one length, as hex
// digits (two a byte) or, with `asText`, the line's own bytes. Line ends may
// be "\r\n"; a last line end is optional. False, with the reason naming the
// line, when a line is empty, no hex, or of another length than the first.
bool ParseValueLines(std::string_view contents, bool asText, std::vector<std::string>& lines,
                     std::string& error);

// The value of a line of a values file.
PatchValue ListValue(const std::string& line, bool asText);

// How a counter's number becomes bytes: decimal digits, zero-padded to the
// width, or a little-endian 32-bit number.
enum class CounterForm { Decimal, Le32 };
PatchValue CounterValue(CounterForm form, std::uint64_t number, std::size_t width);
// The highest number a counter of this form can give.
std::uint64_t CounterLimit(CounterForm form, std::size_t width);

// Why a value of `width` bytes cannot go at `offset` of `image`: outside it,
// or the image does not hold `expect` there. Empty when it can.
std::string PatchRefusal(const std::vector<std::uint8_t>& image, std::uint64_t offset,
                         std::size_t width, const std::optional<std::vector<std::uint8_t>>& expect);

// The image with `value` at `offset` (checked by PatchRefusal first): the
// bytes of one board.
ImageBytes Patched(const ImageBytes& image, std::uint64_t offset,
                   const std::vector<std::uint8_t>& value);

// "00ff" for {0x00, 0xff}.
std::string HexText(const std::vector<std::uint8_t>& bytes);

}  // namespace tzv::station
