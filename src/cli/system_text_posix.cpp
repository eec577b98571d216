#include "cli/system_text.h"

namespace tzv::cli {

std::string SystemTextToUtf8(std::string_view text) {
  return std::string(text);
}

}  // namespace tzv::cli
