#include "cli/wait_for_device.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace tzv::cli {

void TellPortsNoHubHas(RunContext& c) {
  const std::vector<std::string> missing = PortsNoHubHas(c.backend, c.options.ports);
  if (!missing.empty()) c.output.Err("tzv-flash: " + NoSuchPortsText(missing) + '\n');
}

std::optional<DeviceChoice> Choose(RunContext& c) {
  TellPortsNoHubHas(c);
  DeviceChoice choice = ChooseDevices(c.backend.Enumerate(), c.options);
  if (choice.verdict != DeviceChoice::NoDevice || !c.options.wait) return choice;
  std::optional<Clock::time_point> deadline;
  if (c.options.waitLimit) deadline = Clock::now() + *c.options.waitLimit;
  const std::unique_ptr<DeviceMonitor> monitor = c.backend.StartMonitor(
      [&events = c.events](DeviceNotice notice) { events.PostNotice(0, std::move(notice)); });
  c.output.Err("Waiting for the device to be plugged in...\n");
  for (;;) {
    // Notices wake the wait at once; a look every second covers a system
    // that gives none.
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    if (deadline) next = std::min(next, *deadline);
    const std::optional<EventQueue::Event> event = c.events.Wait(next);
    if (event && event->kind == EventQueue::Event::Interrupted) return std::nullopt;
    choice = ChooseDevices(c.backend.Enumerate(), c.options);
    if (choice.verdict != DeviceChoice::NoDevice) return choice;
    if (deadline && Clock::now() >= *deadline) return choice;
  }
}

}  // namespace tzv::cli
