#include "cli/flash_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/console_owner.h"
#include "cli/event_queue.h"
#include "link/device_link.h"
#include "sim/virtual_device.h"
#include "update/update_session.h"

namespace tzv::cli {
namespace {

bool ImageReadable(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return false;
  std::ifstream image(path, std::ios::binary);
  return image.is_open();
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

// Waits for the device to arrive, through the monitor's notices. False when
// the operator interrupted the wait.
bool WaitForDevice(const CliOptions& options, UpdateSession& session, EventQueue& events,
                   Console console) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.waitLimit) deadline = std::chrono::steady_clock::now() + *options.waitLimit;
  bool told = false;
  while (session.link.FindDevice() == 0) {
    if (!told) {
      console.err << "Waiting for the device to be plugged in...\n";
      told = true;
    }
    const std::optional<EventQueue::Event> event = events.Wait(deadline);
    if (!event) return true;  // the limit passed: the start reports the missing device
    if (event->kind == EventQueue::Event::Interrupted) return false;
    if (event->kind == EventQueue::Event::Notice) {
      session.link.HandleDeviceChange(event->notice.eventType, &event->notice);
    }
  }
  return true;
}

}  // namespace

int RunList(HidBackend& backend, Console console) {
  int found = 0;
  for (const HidDeviceInfo& device : backend.Enumerate()) {
    if (!IsTargetDevice(device)) continue;
    ++found;
    console.out << device.path << "  " << Hex4(device.vendorId) << ':' << Hex4(device.productId)
                << "  version " << Hex4(device.versionNumber);
    if (!device.serialNumber.empty()) console.out << "  serial " << device.serialNumber;
    console.out << '\n';
  }
  if (found == 0) {
    console.err << "tzv-flash: no device " << Hex4(kVendorId) << ':' << Hex4(kProductId)
                << " version " << Hex4(kVersionNumber) << " found\n";
    return kExitNoDevice;
  }
  return kExitSuccess;
}

int RunFlash(const CliOptions& options, HidBackend& backend, Console console) {
  // The image is checked before the device is touched.
  if (!ImageReadable(options.image)) {
    console.out << ToTerminalLines(options.target == TargetLoader ? log_line::kLoaderFileError
                                                                  : log_line::kAppFileError);
    return kExitUsage;
  }

  EventQueue events;
  // Released after the session: its threads start with the interrupt blocked.
  std::shared_ptr<void> interruptWatch;
  if (console.watchInterrupts) {
    interruptWatch = console.watchInterrupts([&events] { events.PostInterrupt(); });
  }
  ConsoleOwner owner(console.out, console.err, console.errIsTerminal, options.image,
                     [&events] { events.PostUpdateEnded(); });
  UpdateSession session(backend, owner);
  session.SetReplyTimeout(options.timeout);
  if (!options.device.empty()) session.link.RestrictToPath(options.device);
  session.Start([&events](DeviceNotice notice) { events.PostNotice(std::move(notice)); });

  if (options.wait && !WaitForDevice(options, session, events, console)) {
    console.err << "tzv-flash: interrupted\n";
    return kExitNoDevice;
  }

  switch (session.engine.StartUpdate(options.target)) {
    case UpdateEngine::StartResult::Started:
      break;
    case UpdateEngine::StartResult::NoDevice:
      return kExitNoDevice;
    default:
      return kExitUpdateFailed;
  }
  // Every update ends (a reply, a removal, the reply timeout or the
  // operator's interrupt), so does this.
  for (;;) {
    const std::optional<EventQueue::Event> event = events.Wait(std::nullopt);
    if (!event || event->kind == EventQueue::Event::UpdateEnded) break;
    if (event->kind == EventQueue::Event::Interrupted) {
      console.err << "tzv-flash: interrupted\n";
      break;  // the shutdown below aborts the update and logs it
    }
    session.link.HandleDeviceChange(event->notice.eventType, &event->notice);
  }
  session.Shutdown();
  return owner.outcome() == UpdateOutcome::Success ? kExitSuccess : kExitUpdateFailed;
}

int RunCommandLine(const std::vector<std::string>& args, Console console,
                   const BackendFactory& makeHardwareBackend) {
  const ParseResult parsed = ParseCommandLine(args);
  if (!parsed.options) {
    console.err << "tzv-flash: " << parsed.error << "\n\n" << UsageText();
    return kExitUsage;
  }
  const CliOptions& options = *parsed.options;
  if (options.mode == Mode::Help) {
    console.out << UsageText();
    return kExitSuccess;
  }
  if (options.mode == Mode::Version) {
    console.out << "tzv-flash " << TZV_VERSION << '\n';
    return kExitSuccess;
  }

  std::unique_ptr<HidBackend> backend;
  VirtualDevice* virtualDevice = nullptr;
  if (options.simulate) {
    auto device = std::make_unique<VirtualDevice>(options.sim);
    virtualDevice = device.get();
    backend = std::move(device);
  } else {
    backend = makeHardwareBackend();
  }
  if (!backend) {
    console.err << "tzv-flash: the system's HID services cannot be reached\n";
    return kExitNoDevice;
  }
  if (options.mode == Mode::List) return RunList(*backend, console);

  const int status = RunFlash(options, *backend, console);
  if (virtualDevice && !options.simSave.empty() && status != kExitUsage) {
    const std::vector<std::uint8_t> image = virtualDevice->ReceivedImage();
    std::ofstream save(options.simSave, std::ios::binary | std::ios::trunc);
    save.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    if (!save) {
      console.err << "tzv-flash: cannot write " << options.simSave << '\n';
      return status == kExitSuccess ? kExitUsage : status;
    }
  }
  return status;
}

}  // namespace tzv::cli
