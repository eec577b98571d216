#include "link/linux/sysfs_usb_port.h"

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace tzv {
namespace {

// Where a port's device sits in sysfs: under an interface of `hub` whose name
// begins with `interfacePrefix`, named `portDevice`.
struct PortPlace {
  std::string hub;
  std::string interfacePrefix;
  std::string portDevice;
};

// A decimal number from 1 to `most`, written as the kernel writes it (no
// sign, no leading zero); nothing otherwise.
std::optional<unsigned> Number(std::string_view text, unsigned most) {
  if (text.empty() || text.size() > 5 || text.front() == '0') return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > most) return std::nullopt;
  return value;
}

// "B-N" or "B-N.N...". The place is built from the numbers alone, so that
// no text given ("..", "/", blanks) ever becomes part of a path.
std::optional<PortPlace> PlaceOf(std::string_view port) {
  const std::size_t dash = port.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // Bus numbers go up to 64 on Linux; hubs have at most 255 ports.
  const std::optional<unsigned> bus = Number(port.substr(0, dash), 9999);
  if (!bus) return std::nullopt;
  std::vector<unsigned> chain;
  std::string_view rest = port.substr(dash + 1);
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::optional<unsigned> number = Number(rest.substr(0, dot), 255);
    if (!number) return std::nullopt;
    chain.push_back(*number);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  PortPlace place;
  const std::string busText = std::to_string(*bus);
  if (chain.size() == 1) {
    // The root hub's device is "usbB", its interface "B-0:C.I".
    place.hub = "usb" + busText;
    place.interfacePrefix = busText + "-0:";
  } else {
    place.hub = busText + '-';
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      if (i > 0) place.hub += '.';
      place.hub += std::to_string(chain[i]);
    }
    place.interfacePrefix = place.hub + ':';
  }
  place.portDevice = place.hub + "-port" + std::to_string(chain.back());
  return place;
}

bool IsDirectory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// USB class 09 is the hub class; a root hub says so too.
bool IsHub(const std::filesystem::path& device) {
  std::ifstream file(device / "bDeviceClass");
  std::string deviceClass;
  return file >> deviceClass && deviceClass == "09";
}

}  // namespace

std::optional<bool> SysfsHasUsbPort(const std::filesystem::path& sysRoot, std::string_view port) {
  const std::optional<PortPlace> place = PlaceOf(port);
  if (!place) return false;
  const std::filesystem::path devices = sysRoot / "bus" / "usb" / "devices";
  if (!IsDirectory(devices)) return std::nullopt;
  const std::filesystem::path hub = devices / place->hub;
  if (!IsDirectory(hub)) return false;

  // A hub has one interface; its configuration number is whatever it chose.
  const std::string anyPort = place->hub + "-port";
  bool portsShown = false;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(hub, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.rfind(place->interfacePrefix, 0) != 0 || !IsDirectory(entry->path())) continue;
    if (IsDirectory(entry->path() / place->portDevice)) return true;
    std::error_code inner;
    for (std::filesystem::directory_iterator child(entry->path(), inner), last;
         !inner && child != last; child.increment(inner)) {
      if (child->path().filename().string().rfind(anyPort, 0) == 0) portsShown = true;
    }
  }
  if (error) return std::nullopt;
  if (portsShown) return false;
  // No port of the hub shown: a device that is no hub has none; a hub whose
  // ports the kernel does not show cannot be told about.
  if (IsHub(hub)) return std::nullopt;
  return false;
}

}  // namespace tzv
