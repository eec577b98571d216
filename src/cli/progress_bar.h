// The progress bar of tzv-flash, drawn on a terminal's standard error.
#pragma once

#include <cstdint>
#include <string>

namespace tzv::cli {

// One line of the bar, without line end: "[=====>     ]  45%  12/26 blocks".
std::string ProgressLine(std::uint32_t position, std::uint32_t total, std::size_t width = 40);

}  // namespace tzv::cli
