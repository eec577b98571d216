#include "sim/gadget/usb_gadget.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "protocol/byte_text.h"

namespace tzv::gadget {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGadgetRoot = "/sys/kernel/config/usb_gadget/";

// Vendor page 0xFF00; one 32-byte input and one 33-byte output report, no
// report IDs: the device's reports without the ID byte Windows puts in front.
const std::vector<unsigned char> kReportDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x02,        //   Usage (2)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x20,        //   Report Count (32)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x03,        //   Usage (3)
    0x95, 0x21,        //   Report Count (33)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

void WriteFile(const std::string& path, const std::string& text) {
  // One write(2): configfs takes an attribute's value in a single write.
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (!file) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    throw std::runtime_error("cannot write '" + text + "' to " + path + ": " +
                             std::strerror(errno));
}

void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
}

std::string PrefixedHex4(std::uint16_t value) {
  return "0x" + Hex4(value);
}

}  // namespace

UsbGadget::UsbGadget(std::string name, const HidDeviceInfo& identity)
    : dir_(kGadgetRoot + std::move(name)) {
  MakeDir(dir_);
  MakeDir(dir_ + "/strings/0x409");
  SetIdentity(identity);
  WriteFile(dir_ + "/bcdUSB", "0x0200");
  WriteFile(dir_ + "/strings/0x409/manufacturer", "Tarvik Zoriv Voredir test");
  WriteFile(dir_ + "/strings/0x409/product", "USB HID gadget");
  const std::string function = dir_ + "/functions/hid.usb0";
  MakeDir(function);
  WriteFile(function + "/protocol", "0");
  WriteFile(function + "/subclass", "0");
  WriteFile(function + "/report_length", "33");
  WriteFile(function + "/report_desc",
            std::string(kReportDescriptor.begin(), kReportDescriptor.end()));
  MakeDir(dir_ + "/configs/c.1");
  WriteFile(dir_ + "/configs/c.1/MaxPower", "100");
  std::error_code error;
  fs::create_directory_symlink(function, dir_ + "/configs/c.1/hid.usb0", error);
  if (error && error != std::errc::file_exists)
    throw std::runtime_error("cannot link the HID function: " + error.message());
}

UsbGadget::~UsbGadget() {
  try {
    Unbind();
  } catch (const std::exception&) {
    // Removing the tree below fails too then, and says nothing either.
  }
  // configfs wants its tree taken down leaf first, with rmdir.
  unlink((dir_ + "/configs/c.1/hid.usb0").c_str());
  rmdir((dir_ + "/configs/c.1").c_str());
  rmdir((dir_ + "/functions/hid.usb0").c_str());
  rmdir((dir_ + "/strings/0x409").c_str());
  rmdir(dir_.c_str());
}

void UsbGadget::SetIdentity(const HidDeviceInfo& identity) {
  WriteFile(dir_ + "/idVendor", PrefixedHex4(identity.vendorId));
  WriteFile(dir_ + "/idProduct", PrefixedHex4(identity.productId));
  WriteFile(dir_ + "/bcdDevice", PrefixedHex4(identity.versionNumber));
  WriteFile(dir_ + "/strings/0x409/serialnumber", identity.serialNumber);
}

void UsbGadget::Bind(const std::string& udc) {
  WriteFile(dir_ + "/UDC", udc);
  bound_ = true;
}

void UsbGadget::Unbind() {
  if (!bound_) return;
  WriteFile(dir_ + "/UDC", "\n");
  bound_ = false;
}

std::string UsbGadget::NodePath() const {
  std::ifstream devFile(dir_ + "/functions/hid.usb0/dev");
  unsigned major = 0, minor = 0;
  char colon = 0;
  if (!(devFile >> major >> colon >> minor) || colon != ':')
    throw std::runtime_error("the HID function has no device number");
  const dev_t wanted = makedev(major, minor);
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/dev", error)) {
    struct stat facts {};
    if (entry.path().filename().string().rfind("hidg", 0) == 0 &&
        stat(entry.path().c_str(), &facts) == 0 && S_ISCHR(facts.st_mode) &&
        facts.st_rdev == wanted) {
      return entry.path().string();
    }
  }
  throw std::runtime_error("no /dev/hidg node for device " + std::to_string(major) + ":" +
                           std::to_string(minor));
}

std::string FindUdc(unsigned index) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/udc", error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  if (index >= names.size())
    throw std::runtime_error("no USB device controller number " + std::to_string(index) +
                             " in /sys/class/udc (is dummy_hcd loaded?)");
  return names[index];
}

}  // namespace tzv::gadget
