// The 64-bit millisecond count carried on from the 32-bit one, which wraps
// every 49.7 days: what Windows XP, which has only GetTickCount, needs for a
// GetTickCount64 of its own.
#pragma once

#include <cstdint>

namespace tzv {

// The count that follows `last` (the latest value handed out) when the
// 32-bit count reads `now`: `last` plus the step from its low 32 bits to
// `now`, taken modulo 2^32. A step of half the range or more is a reading
// from before `last` (another thread's, taken a moment earlier), and `last`
// stands. Right as long as the count is asked at least every 24 days.
constexpr std::uint64_t ExtendTickCount(std::uint64_t last, std::uint32_t now) {
  const auto step = static_cast<std::uint32_t>(now - static_cast<std::uint32_t>(last));
  return step < 0x80000000u ? last + step : last;
}

}  // namespace tzv
