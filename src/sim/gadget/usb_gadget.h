// One USB HID gadget in configfs (usb_gadget/NAME): the device as a host sees
// it on a USB device controller, with the identity of a HidDeviceInfo and the
// device's report descriptor (no report IDs; 32-byte input, 33-byte output).
#pragma once

#include <string>

#include "link/hid_backend.h"

namespace tzv::gadget {

class UsbGadget {
 public:
  // Creates the gadget's configfs tree; throws std::runtime_error naming the
  // file that could not be written.
  UsbGadget(std::string name, const HidDeviceInfo& identity);
  ~UsbGadget();  // unbinds and removes the tree
  UsbGadget(const UsbGadget&) = delete;
  UsbGadget& operator=(const UsbGadget&) = delete;

  // Plugs the device in on controller `udc` (a name in /sys/class/udc).
  void Bind(const std::string& udc);
  // Unplugs it: the host sees the device leave.
  void Unbind();
  bool bound() const { return bound_; }

  // Changes the identity the next Bind shows.
  void SetIdentity(const HidDeviceInfo& identity);

  // The gadget's character device (/dev/hidgN), known once it is bound.
  std::string NodePath() const;

 private:
  std::string dir_;
  bool bound_ = false;
};

// The first controller in /sys/class/udc, or the N-th (from 0) in name order.
std::string FindUdc(unsigned index);

}  // namespace tzv::gadget
