#include "cli/output_files.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/console_output.h"
#include "update/system_path.h"

namespace tzv::cli {

Replacement PlanReplacement(const std::string& path) {
  // Windows' device namespace (a named pipe, a port): never a file to replace.
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0)
    return files::WrittenStraight(PathFromSystemText(path));
  return files::PlanReplacement(PathFromSystemText(path));
}

std::string WrittenName(const Replacement& place, const std::string& path) {
  return place.inPlace ? path : SystemTextFromPath(place.writeTo);
}

namespace {

// --sim-save FILE can be written, found out before the device sees a
// command; nothing is created or changed here.
bool CanSave(const std::string& file, ConsoleOutput& output) {
  // Opening a FIFO or a device node to write would wait or act on it.
  std::error_code error;
  const auto kind = std::filesystem::status(PathFromSystemText(file), error).type();
  if (kind != std::filesystem::file_type::not_found &&
      kind != std::filesystem::file_type::regular) {
    output.Err("tzv-flash: --sim-save " + file + ": not a regular file\n");
    return false;
  }
  bool writable = false;
  if (kind == std::filesystem::file_type::regular) {
    // Opened to append and closed: its bytes stay as they are.
    writable = static_cast<bool>(std::ofstream(file, std::ios::binary | std::ios::app));
  } else {
    writable = static_cast<bool>(std::ofstream(file, std::ios::binary));
    std::filesystem::remove(PathFromSystemText(file), error);
  }
  if (!writable) output.Err("tzv-flash: cannot write " + file + '\n');
  return writable;
}

// A serial is the device's text: only plain characters reach a file name.
std::string PlainName(std::string name) {
  for (char& c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return name;
}

// `bytes` in `file`, written beside and renamed: an earlier file is
// replaced whole or not at all.
bool WriteWhole(const std::string& file, const std::vector<std::uint8_t>& bytes) {
  const Replacement place = PlanReplacement(file);
  bool written = false;
  {
    std::ofstream save(WrittenName(place, file), std::ios::binary | std::ios::trunc);
    save.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    save.close();
    written = static_cast<bool>(save);
  }
  std::string error;
  if (written && place.PutInPlace(error)) return true;
  if (!written) place.Discard();
  return false;
}

}  // namespace

std::string SaveFileFor(const CliOptions& options, const HidDeviceInfo& device) {
  if (!options.all) return options.simSave;
  return options.simSave + '.' +
         PlainName(device.serialNumber.empty() ? device.path : device.serialNumber);
}

bool SaveBoardFile(const std::string& dir, const std::string& serial,
                   const std::vector<std::uint8_t>& bytes) {
  return WriteWhole(dir + '/' + PlainName(serial) + ".bin", bytes);
}

bool SimSaveAllowed(RunContext& c, const std::vector<HidDeviceInfo>& devices) {
  if (c.options.simSave.empty()) return true;
  if (!CanSave(c.options.simSave, c.output)) return false;
  // With --all each board's file is named only now.
  for (const HidDeviceInfo& device : devices) {
    const std::string file = SaveFileFor(c.options, device);
    if (!IsTheImage(file, c.options.image)) continue;
    c.output.Err("tzv-flash: --sim-save " + file +
                 " is the image file; it would be written over\n");
    return false;
  }
  return true;
}

void SaveReceived(RunContext& c, const HidDeviceInfo& device) {
  if (c.options.simSave.empty()) return;
  for (const auto& [path, virtualDevice] : c.virtualDevices) {
    if (path != device.path) continue;
    // Never the image: refused before the update started, and a rename
    // replaces a name, never the bytes another name of the image holds.
    const std::string file = SaveFileFor(c.options, device);
    if (!WriteWhole(file, virtualDevice->ReceivedImage())) {
      c.output.Err("tzv-flash: cannot write " + file + '\n');
      c.saveFailed = true;
    }
  }
}

}  // namespace tzv::cli
