// What every HidConnection promises the link, whatever stands behind it:
// a written report reaches the device whole, a read waits for the device's
// report and delivers it, a device that goes ends a blocked read as Lost and
// fails later writes, and Interrupt ends a blocked read and every later read
// and write. Each connection's test program instantiates the suite with a
// rig of its own (HidConnectionContract in hid_connection_contract.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "protocol/update_protocol.h"

namespace tzv::testing {

// What the device does after the connection is opened, in a case: a device
// that acts on demand ignores it, a recorded one is recorded doing it.
enum class DeviceScript {
  // Answers the request with the reply, each time it comes (twice at most).
  Answer,
  // Goes away after the request.
  LeaveAfterRequest,
  // Takes nothing more: the recording ends at the open.
  Nothing,
};

// One open connection and the device at its far end.
class ConnectionRig {
 public:
  virtual ~ConnectionRig() = default;

  virtual HidConnection& connection() = 0;
  // A report the device answers, and its answer as the connection delivers
  // it (report ID first).
  virtual OutReport Request() const = 0;
  virtual std::vector<std::uint8_t> Reply() const = 0;
  // The device takes the next report written to it and returns it whole; a
  // device that answers on demand then answers with Reply().
  virtual std::vector<std::uint8_t> DeviceTakes() = 0;
  // The device goes away (a recorded device: when the tool sends the
  // request, as recorded).
  virtual void Remove() = 0;
  // The device sends a report of its own, framed as the connection delivers
  // it; a recorded device sends nothing unasked.
  virtual void SendUnasked(const std::vector<std::uint8_t>& report) = 0;
  // No report reached the device since the last one it took.
  virtual bool NothingReceived() = 0;
};

struct ConnectionKind {
  std::string name;
  std::function<std::unique_ptr<ConnectionRig>(DeviceScript)> make;
};

inline void PrintTo(const ConnectionKind& kind, std::ostream* out) {
  *out << kind.name;
}

class HidConnectionContract : public ::testing::TestWithParam<ConnectionKind> {
 protected:
  // The rig for this case, its device doing what `script` says.
  ConnectionRig& Rig(DeviceScript script) {
    rig_ = GetParam().make(script);
    return *rig_;
  }

 private:
  std::unique_ptr<ConnectionRig> rig_;
};

// Test names from the kinds' names.
inline std::string KindName(const ::testing::TestParamInfo<ConnectionKind>& info) {
  return info.param.name;
}

}  // namespace tzv::testing
