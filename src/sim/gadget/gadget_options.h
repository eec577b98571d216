// The gadget program's command line: the device's identity and faults (the
// same VirtualDeviceOptions the virtual device takes) and what the program
// itself does around them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/virtual_device_options.h"

namespace tzv::gadget {

struct GadgetOptions {
  VirtualDeviceOptions device;
  std::string name = "tzv";  // the configfs gadget's directory
  std::string udc = "0";     // a controller's name, or its number in name order
  std::chrono::milliseconds plugAfter{0};
  // With unplugAfterChunk: plugged in again after this long; without it the
  // program ends once unplugged.
  std::optional<std::chrono::milliseconds> returnAfter;
  std::optional<std::uint16_t> returnVendor;  // the device that returns is another make
  std::string savePath;                       // the image received, padded to whole blocks
  std::string tracePath;  // one line per report either way, and per plug and unplug
};

struct GadgetParse {
  std::optional<GadgetOptions> options;
  std::string error;  // when options is empty; "help" for --help
};

GadgetParse ParseGadgetOptions(const std::vector<std::string>& args);

extern const char* const kGadgetUsage;

}  // namespace tzv::gadget
