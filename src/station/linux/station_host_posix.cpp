#include <unistd.h>

#include <climits>

#include "station/station_host.h"

namespace tzv::station {

std::string HostName() {
  // POSIX leaves the text unterminated when it was cut: one byte more, kept 0.
  char name[HOST_NAME_MAX + 2] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace tzv::station
