// --sim-save: what a virtual device received, written to a file once its
// update is over; whether that file can be written is found out before the
// device sees a command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/run_context.h"
#include "link/hid_backend.h"

namespace tzv::cli {

// The file --sim-save writes for `device`: FILE, or with --all FILE.SERIAL
// (the serial with anything but letters, digits, '-' and '_' as '_').
std::string SaveFileFor(const CliOptions& options, const HidDeviceInfo& device);

// Whether the files --sim-save would write for `devices` can be written and
// none of them is the image; when not, the line that says why is written.
// True without --sim-save. Nothing is created or changed here.
bool SimSaveAllowed(RunContext& c, const std::vector<HidDeviceInfo>& devices);

// What the virtual device at `device` received, in FILE, or with --all in
// FILE.SERIAL for each board. A file that cannot be written is told and
// marks the run (saveFailed).
void SaveReceived(RunContext& c, const HidDeviceInfo& device);

// A station's virtual board's bytes as DIR/SERIAL.bin (the serial's
// characters as in SaveFileFor), replaced whole. False when not written.
bool SaveBoardFile(const std::string& dir, const std::string& serial,
                   const std::vector<std::uint8_t>& bytes);

}  // namespace tzv::cli
