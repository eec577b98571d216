#include "sim/gadget/gadget_options.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace tzv::gadget {

const char* const kGadgetUsage =
    "usage: tzv-gadget-device [options]\n"
    "The device's side of the update conversation on a USB HID gadget (configfs,\n"
    "a USB device controller such as dummy_hcd's), answering on /dev/hidgN as the\n"
    "virtual device of `tzv-flash --simulate` does. Runs until SIGINT or SIGTERM.\n"
    "  --name NAME          configfs gadget name (tzv)\n"
    "  --udc NAME|N         device controller, by name or number (0)\n"
    "  --serial S           USB serial number (TZV-GADGET-1)\n"
    "  --vendor HEX --product HEX --bcd HEX   identity (8865 8856 0200)\n"
    "  --version-text T     the version text ReplyVersion carries\n"
    "  --reject select|length|data:N   refuse there with ReplyReject\n"
    "  --capacity BYTES     largest length taken (16 MiB)\n"
    "  --unplug-after N     unplug after the N-th data chunk\n"
    "  --return-after MS    ...and plug in again after MS ms (else end)\n"
    "  --return-vendor HEX  ...as a device of this vendor\n"
    "  --silent-after N     answer nothing after the N-th data chunk\n"
    "  --stall-after N      take no report after the N-th one, but send ReplyData\n"
    "                       without end: the host's writes come to wait in the kernel\n"
    "  --noise              malformed reports ahead of every reply\n"
    "  --delay MS           wait MS ms before each reply\n"
    "  --plug-after MS      plug in only after MS ms\n"
    "  --save FILE          the image received, padded to whole blocks\n"
    "  --trace FILE         every report in and out, every plug and unplug\n";

namespace {

std::optional<std::uint64_t> Number(const std::string& text, int base) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || text[0] == '-') return std::nullopt;
  return value;
}

}  // namespace

GadgetParse ParseGadgetOptions(const std::vector<std::string>& args) {
  GadgetOptions options;
  options.device.identity.path.clear();
  options.device.identity.serialNumber = "TZV-GADGET-1";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return {std::nullopt, "help"};
    if (arg == "--noise") {
      options.device.noise = true;
      continue;
    }
    if (i + 1 >= args.size()) return {std::nullopt, arg + " needs a value, or is unknown"};
    const std::string& value = args[++i];
    const auto hex16 = [&](std::uint16_t& field) {
      const auto n = Number(value, 16);
      if (!n || *n > 0xFFFF) return false;
      field = static_cast<std::uint16_t>(*n);
      return true;
    };
    const auto count = [&](std::uint64_t limit) -> std::optional<std::uint64_t> {
      const auto n = Number(value, 10);
      if (!n || *n > limit) return std::nullopt;
      return n;
    };
    const auto ms = [&]() -> std::optional<std::chrono::milliseconds> {
      const auto n = count(24ull * 3600 * 1000);
      if (!n) return std::nullopt;
      return std::chrono::milliseconds(*n);
    };
    constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
    bool good = true;
    if (arg == "--name") {
      good = !value.empty() && value.find('/') == std::string::npos;
      options.name = value;
    } else if (arg == "--udc") {
      good = !value.empty();
      options.udc = value;
    } else if (arg == "--serial") {
      options.device.identity.serialNumber = value;
    } else if (arg == "--vendor") {
      good = hex16(options.device.identity.vendorId);
    } else if (arg == "--product") {
      good = hex16(options.device.identity.productId);
    } else if (arg == "--bcd") {
      good = hex16(options.device.identity.versionNumber);
    } else if (arg == "--return-vendor") {
      std::uint16_t vendor = 0;
      good = hex16(vendor);
      options.returnVendor = vendor;
    } else if (arg == "--version-text") {
      options.device.versionText = value;
    } else if (arg == "--reject") {
      if (value == "select") {
        options.device.rejectAt = RejectPoint::Select;
      } else if (value == "length") {
        options.device.rejectAt = RejectPoint::Length;
      } else if (value.rfind("data:", 0) == 0) {
        const auto n = Number(value.substr(5), 10);
        good = n && *n >= 1 && *n <= kMax32;
        options.device.rejectAt = RejectPoint::Data;
        options.device.rejectDataChunk = static_cast<std::uint32_t>(n.value_or(1));
      } else {
        good = false;
      }
    } else if (arg == "--capacity") {
      const auto n = count(std::numeric_limits<std::uint64_t>::max());
      good = n.has_value();
      options.device.capacity = n.value_or(0);
    } else if (arg == "--stall-after") {
      const auto n = count(kMax32);
      good = n && *n >= 1;
      options.device.stallWritesAfter = static_cast<std::uint32_t>(n.value_or(1));
    } else if (arg == "--unplug-after" || arg == "--silent-after") {
      const auto n = count(kMax32);
      good = n && *n >= 1;
      (arg == "--unplug-after" ? options.device.unplugAfterChunk
                               : options.device.silentAfterChunk) =
          static_cast<std::uint32_t>(n.value_or(1));
    } else if (arg == "--return-after" || arg == "--delay" || arg == "--plug-after") {
      const auto time = ms();
      good = time.has_value();
      if (arg == "--return-after") options.returnAfter = time;
      if (arg == "--delay") options.device.replyDelay = time.value_or(std::chrono::milliseconds{0});
      if (arg == "--plug-after") options.plugAfter = time.value_or(std::chrono::milliseconds{0});
    } else if (arg == "--save" || arg == "--trace") {
      good = !value.empty();
      (arg == "--save" ? options.savePath : options.tracePath) = value;
    } else {
      return {std::nullopt, "unknown option " + arg};
    }
    if (!good) return {std::nullopt, "bad value for " + arg + ": '" + value + "'"};
  }
  return {std::move(options), {}};
}

}  // namespace tzv::gadget
