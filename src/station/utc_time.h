// The time a station writes into its records: UTC, to the millisecond, as
// ISO 8601 ("2026-12-17T02:36:06.123Z"), whatever the machine's time zone.
#pragma once

#include <chrono>
#include <string>

namespace tzv::station {

std::string UtcTimeText(std::chrono::system_clock::time_point when);

}  // namespace tzv::station
