// The name of the machine a station runs on, for its records.
#pragma once

#include <string>

namespace tzv::station {

// The host name (on Windows the DNS host name, as UTF-8); empty when the
// system gives none.
std::string HostName();

}  // namespace tzv::station
