#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "station/station_host.h"

namespace tzv::station {

std::string HostName() {
  // POSIX leaves the text unterminated when it was cut: one byte more, kept 0.
  char name[HOST_NAME_MAX + 2] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string UserName() {
  const uid_t uid = ::geteuid();
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0')
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace tzv::station
