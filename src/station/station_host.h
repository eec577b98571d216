// The machine a station runs on and who runs it, for its records.
#pragma once

#include <string>

namespace tzv::station {

// The host name (on Windows the DNS host name, as UTF-8); empty when the
// system gives none.
std::string HostName();

// The name of the user the program runs as (UTF-8); on POSIX the user's
// number when it has no name.
std::string UserName();

}  // namespace tzv::station
