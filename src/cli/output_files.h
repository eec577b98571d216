// The files tzv-flash writes besides its output: each one replaced whole
// once complete, told apart from the run's other files by identity, and
// --sim-save's images of the virtual devices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/flash_command.h"
#include "files/file_replacement.h"
#include "link/hid_backend.h"

namespace tzv::cli {

// A file tzv-flash makes whole (a recording, a saved image) replaces what was
// there only once it is complete: it is written under a name of its own beside
// its target and renamed onto it at the end (files/file_replacement.h). A run
// that stops early, or a crash, leaves the old file as it was. A target that
// is no regular file (a FIFO, a terminal, /dev/full, a Windows pipe) is
// written straight, as there is nothing to replace.

using Replacement = files::FileReplacement;

// How a file for `path` (the system's text) is written. Looks at the path
// only: opens nothing.
Replacement PlanReplacement(const std::string& path);

// The name to open for writing as the system's text (what fopen and
// CreateFileA take): `path` itself when it is written straight.
std::string WrittenName(const Replacement& place, const std::string& path);

// Which file a path names, whatever the spelling: a symlink, a hard link,
// "./", another case on Windows. The files tzv-flash writes are checked
// against the image and against its own outputs with it, so that no run can
// write over what it reads or mix a recording into its log.

// The device and inode on POSIX; the volume's serial number and the file
// index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool nullDevice = false;  // the bit bucket: writing there mixes nothing
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index;
  }
};

// The file `path` names (links followed); none when there is none yet or it
// cannot be looked at. Never opens anything that could wait (a FIFO).
std::optional<FileIdentity> IdentityOfPath(const std::string& path);

// The file behind standard output (1) or standard error (2), when the system
// can tell.
std::optional<FileIdentity> IdentityOfStandardStream(int stream);

// --sim-save: what a virtual device received, written to a file once its
// update is over; whether that file can be written is found out before the
// device sees a command.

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
