// Conversions between UTF-8, the settings' single-byte text on Linux, and the
// UTF-16LE of registry exports in version 5 form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tzv::text {

// Nothing for an odd number of bytes or an unpaired surrogate. NUL units become
// NUL bytes, so lists of strings keep their shape.
std::optional<std::string> Utf16LeToUtf8(std::string_view units);

// As above, but an unpaired surrogate becomes U+FFFD and an odd last byte is
// dropped: for looking at text that is not read as a value.
std::string Utf16LeToUtf8Lossy(std::string_view units);

// Nothing for text that is not well-formed UTF-8 (overlong forms, surrogates
// and code points above U+10FFFF included).
std::optional<std::string> Utf8ToUtf16Le(std::string_view utf8);

}  // namespace tzv::text
