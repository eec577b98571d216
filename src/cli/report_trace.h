// -v: every report to and from the device, in hex with a time stamp, for a
// support engineer. A listener of the link's events (link/link_events.h), the
// same stream a recording (--record) is made from.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "link/link_events.h"

namespace tzv::cli {

// One finished line, without line end; the link's events come one at a time,
// in the order of their time stamps. Must not wait (tzv-flash queues it).
using TraceSink = std::function<void(const std::string& line)>;

// "   0.012345 virtual:tzv-1 > 00 31 00 ..." (">" to the device, "<" from it).
std::string TraceLine(std::chrono::steady_clock::duration sinceStart, const std::string& path,
                      char direction, std::span<const std::uint8_t> report);

// Gives `trace` a line for every report sent and received.
LinkListener TraceListener(TraceSink trace);

}  // namespace tzv::cli
