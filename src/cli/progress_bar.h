// The progress bar of tzv-flash, drawn on a terminal's standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tzv::cli {

// One line of the bar, without line end: "[=====>     ]  45%  12/26 blocks".
std::string ProgressLine(std::uint32_t position, std::uint32_t total, std::size_t width = 40);

// The bar fitted to a terminal of `columns` columns, the last one left free
// (writing into it wraps the line on some terminals): narrower bars, then the
// figures alone, then the percentage alone, then nothing.
std::string FittedProgressLine(std::uint32_t position, std::uint32_t total, std::size_t columns);

}  // namespace tzv::cli
