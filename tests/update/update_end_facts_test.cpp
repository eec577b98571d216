// What an update tells its owner besides its lines: the device's version as
// heard and the first error's words, which the station keeps in its records.
// Through the queued owner, whose end carries both.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "sim/virtual_device.h"
#include "update/event_queue.h"
#include "update/queued_owner.h"
#include "update/update_session.h"
#include "update_rig.h"

namespace tzv {
namespace {

using testing::TempDir;

struct Ending {
  std::vector<std::string> lines;
  std::optional<EventQueue::Event> end;
};

// Runs one update of `target` on a device made of `options`, the owner
// queueing everything: the lines and the end as the queue gives them.
Ending RunQueued(const VirtualDeviceOptions& options, UpdateTarget target,
                 const std::string& image) {
  VirtualDevice device(options);
  EventQueue events;
  QueuedOwner owner(events, 7, image);
  UpdateSession session(device, owner);
  session.SetReplyTimeout(std::chrono::milliseconds(300));
  session.Start([&session](DeviceNotice notice) {
    session.link.HandleDeviceChange(notice.eventType, &notice);
  });
  const UpdateEngine::StartResult started = session.engine.StartUpdate(target);
  if (started == UpdateEngine::StartResult::NoDevice) owner.PostEnd(RunStatus::NoDevice);
  Ending ending;
  // A deadline only against a hang: every case ends by itself.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (const std::optional<EventQueue::Event> event = events.Wait(limit)) {
    if (event->kind == EventQueue::Event::Log) ending.lines.push_back(event->text);
    if (event->kind == EventQueue::Event::Ended) {
      ending.end = event;
      break;
    }
  }
  session.Shutdown();
  return ending;
}

TEST(UpdateEndFacts, TheVersionHeardAndTheFirstErrorsWords) {
  struct Case {
    const char* name;
    UpdateTarget target;
    VirtualDeviceOptions options;
    bool missingImage = false;
    RunStatus status;
    std::string version;
    std::string reason;
  };
  const auto with = [](auto change) {
    VirtualDeviceOptions options;
    change(options);
    return options;
  };
  const std::vector<Case> cases = {
      {"loader written", TargetLoader, {}, false, RunStatus::Success, "TZV BL 1.02", ""},
      {"application written", TargetApp, {}, false, RunStatus::Success, "TZV BL 1.02", ""},
      {"another version", TargetLoader, with([](auto& o) { o.versionText = "BL 9"; }), false,
       RunStatus::Success, "BL 9", ""},
      // A refusal without an error line of its own names no cause.
      {"loader refused at its selector", TargetLoader,
       with([](auto& o) { o.rejectAt = RejectPoint::Select; }), false, RunStatus::Rejected,
       "TZV BL 1.02", ""},
      {"loader refused at its length", TargetLoader,
       with([](auto& o) { o.rejectAt = RejectPoint::Length; }), false, RunStatus::Rejected,
       "TZV BL 1.02", "Wrong boot loader file"},
      {"application refused", TargetApp, with([](auto& o) { o.rejectAt = RejectPoint::Select; }),
       false, RunStatus::Rejected, "TZV BL 1.02", "Wrong application file"},
      {"unplugged", TargetLoader, with([](auto& o) { o.unplugAfterChunk = 3; }), false,
       RunStatus::Removed, "TZV BL 1.02", "Device removed"},
      {"silent", TargetLoader, with([](auto& o) { o.silentAfterChunk = 3; }), false,
       RunStatus::NotResponding, "TZV BL 1.02", "Device not responding"},
      {"writes failing", TargetLoader, with([](auto& o) { o.failWritesAfter = 4; }), false,
       RunStatus::WriteFailed, "TZV BL 1.02", "Can't write to device"},
      // The first of the two refusal lines; no command was sent, no version heard.
      {"no image",
       TargetLoader,
       {},
       true,
       RunStatus::ImageError,
       "",
       "Can't open boot loader file"},
      // Not the port line: the line that says why the open failed.
      {"not opened", TargetLoader, with([](auto& o) { o.openError = "Permission denied"; }), false,
       RunStatus::NoDevice, "", "Can't open virtual:tzv-0: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string image =
        c.missingImage ? (dir.path() / "missing.bin").string() : dir.WriteImage("image.bin", 2048);
    const Ending ending = RunQueued(c.options, c.target, image);
    ASSERT_TRUE(ending.end);
    EXPECT_EQ(ending.end->run, 7u);
    EXPECT_EQ(ending.end->status, c.status);
    EXPECT_EQ(ending.end->version, c.version);
    EXPECT_EQ(ending.end->reason, c.reason);
    // The lines are the update's own, untouched.
    ASSERT_FALSE(ending.lines.empty());
    if (c.status == RunStatus::Success) {
      EXPECT_EQ(ending.lines.back(), log_line::kSuccess);
    } else if (c.status != RunStatus::NoDevice) {
      EXPECT_EQ(ending.lines.back(), log_line::kAbort);
    }
    if (!c.reason.empty()) {
      bool said = false;
      for (const std::string& line : ending.lines)
        said = said || line == "Error: " + c.reason + "!!!\r\n";
      EXPECT_TRUE(said);
    }
  }
}

// A second update through the same engine and owner names only its own
// cause: nothing of the first is carried over.
TEST(UpdateEndFacts, EachUpdateNamesItsOwnCause) {
  VirtualDeviceOptions options;
  options.rejectAt = RejectPoint::Select;
  VirtualDevice device(options);
  EventQueue events;
  TempDir dir;
  const std::string image = (dir.path() / "image.bin").string();
  QueuedOwner owner(events, 1, image);
  UpdateSession session(device, owner);
  session.Start([](DeviceNotice) {});
  const auto end = [&]() -> std::optional<EventQueue::Event> {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::optional<EventQueue::Event> event = events.Wait(limit)) {
      if (event->kind == EventQueue::Event::Ended) return event;
    }
    return std::nullopt;
  };
  // No image yet: refused before any command.
  ASSERT_EQ(session.engine.StartUpdate(TargetLoader), UpdateEngine::StartResult::Started);
  std::optional<EventQueue::Event> first = end();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->reason, "Can't open boot loader file");
  EXPECT_EQ(first->version, "");
  // Now the device itself refuses, with no line that names why.
  dir.WriteImage("image.bin", 1024);
  ASSERT_EQ(session.engine.StartUpdate(TargetLoader), UpdateEngine::StartResult::Started);
  std::optional<EventQueue::Event> second = end();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, RunStatus::Rejected);
  EXPECT_EQ(second->reason, "");
  EXPECT_EQ(second->version, "TZV BL 1.02");
  session.Shutdown();
}

}  // namespace
}  // namespace tzv
