// The system's narrow text (paths, argv) as UTF-8, for what must be UTF-8
// (JSON). On Linux it already is, or is left for the JSON writer to mend; on
// Windows it is ANSI text and is converted through the ANSI code page, the
// one in which the program opened the file it names.
#pragma once

#include <string>
#include <string_view>

namespace tzv::cli {

std::string SystemTextToUtf8(std::string_view text);

}  // namespace tzv::cli
