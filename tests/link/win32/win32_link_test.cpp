// The Windows HID backend: enumeration on the system's own HID interfaces,
// the connection contract (hid_connection_contract.h) through overlapped I/O
// on handles that stand in for a device, opens held elsewhere, and device
// notices.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "hid_connection_contract.h"
#include "link/device_link.h"
#include "link/win32/device_lock.h"
#include "link/win32/device_notices.h"
#include "link/win32/hid_api.h"
#include "link/win32/win32_hid_backend.h"
#include "link/win32/win32_hid_connection.h"
#include "loopback_pipe.h"

namespace tzv {
namespace {

using namespace std::chrono_literals;
using testing::HidConnectionContract;

std::vector<std::uint8_t> Report(std::size_t size, std::uint8_t code) {
  std::vector<std::uint8_t> report(size);
  for (std::size_t i = 0; i < size; ++i) report[i] = static_cast<std::uint8_t>(i);
  report[0] = 0;
  report[1] = code;
  return report;
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Enumeration, SystemInterfacesAreListedAndNoneTakenForOurs) {
  Win32HidBackend backend;
  std::vector<HidDeviceInfo> devices = backend.Enumerate();
  // Wine brings HID devices of its own (vendor 0x845E); in a fresh prefix
  // they come up a moment after start, and under a loaded wineserver the
  // list is sometimes empty: then there is nothing to be confused by.
  if (UnderWine()) {
    for (int attempt = 0; devices.empty() && attempt < 50; ++attempt) {
      std::this_thread::sleep_for(100ms);
      devices = backend.Enumerate();
    }
    if (devices.empty()) GTEST_SKIP() << "Wine lists no HID interface at the moment";
  }
  for (const HidDeviceInfo& device : devices) {
    SCOPED_TRACE(device.path);
    EXPECT_FALSE(device.path.empty());
    EXPECT_FALSE(IsTargetDevice(device));
    // Only the device is ever asked for its serial number: never a keyboard,
    // a mouse or whatever else the system has.
    EXPECT_EQ(device.serialNumber, "");
  }
  DeviceLink link(backend);
  EXPECT_EQ(link.FindDevice(), 0);
  EXPECT_FALSE(link.connected());
  // When interfaces were seen, none of them is remembered as the device.
  if (!devices.empty()) {
    EXPECT_EQ(link.devicePath(), "");
  }
}

TEST(Enumeration, DeviceTextsAreShownWithoutControlBytes) {
  EXPECT_EQ(VisibleText("SN-0042"), "SN-0042");
  EXPECT_EQ(VisibleText("a\r\nb\x1b[2J\xff"), "a\\x0D\\x0Ab\\x1B[2J\\xFF");
}

TEST(Open, PathThatIsNotThereFailsWithTheSystemsReason) {
  const OpenResult opened = OpenHidPath("\\\\?\\hid#vid_8865&pid_8856#gone#{4d1e55b2}");
  EXPECT_EQ(opened.connection, nullptr);
  EXPECT_FALSE(opened.error.empty());
}

TEST(DeviceLockName, OneNameForOnePathWhateverItsCaseAndAlwaysAName) {
  const std::string path = "\\\\?\\HID#VID_8865&PID_8856#7&1A2B#{4d1e55b2-f16f-11cf}";
  const std::string name = DeviceLockName(path);
  EXPECT_EQ(name, "Local\\tzv-device-__?_hid#vid_8865&pid_8856#7&1a2b#{4d1e55b2-f16f-11cf}");
  EXPECT_EQ(DeviceLockName("\\\\?\\hid#vid_8865&pid_8856#7&1a2b#{4D1E55B2-F16F-11CF}"), name);
  EXPECT_NE(DeviceLockName(path + "x"), name);

  // Too long for a kernel object's name: still one name each, that fits.
  const std::string longPath = "\\\\?\\hid#" + std::string(400, 'a');
  for (const std::string& one : {longPath + "1", longPath + "2"}) {
    const std::string hashed = DeviceLockName(one);
    EXPECT_LT(hashed.size(), std::size_t{MAX_PATH});
    EXPECT_TRUE(hashed.starts_with("Local\\tzv-device-")) << hashed;
    EXPECT_EQ(hashed.find('\\', 6), std::string::npos) << hashed;
    EXPECT_EQ(hashed.back(), one.back());
  }
  EXPECT_NE(DeviceLockName(longPath + "1"), DeviceLockName(longPath + "2"));
  // A name that long is still a lock.
  DeviceLock lock;
  DWORD error = 0;
  EXPECT_EQ(DeviceLock::Take(longPath, lock, error), DeviceLock::Outcome::Taken) << error;
  DeviceLock again;
  EXPECT_EQ(DeviceLock::Take(longPath, again, error), DeviceLock::Outcome::Busy);
  EXPECT_FALSE(again.held());
}

// Two links on one device: the second is refused as busy, however it spells
// the path, until the first closes; an open that fails holds nothing.
TEST(Open, SecondOpenerOfADeviceInUseIsBusyUntilTheFirstCloses) {
  LoopbackPipe pipe(4);
  ASSERT_TRUE(pipe.valid());
  OpenResult first = OpenHidPath(pipe.path());
  ASSERT_NE(first.connection, nullptr) << first.error;
  std::string upperCase = pipe.path();
  for (char& c : upperCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& path : {pipe.path(), upperCase}) {
    SCOPED_TRACE(path);
    const OpenResult second = OpenHidPath(path);
    EXPECT_EQ(second.connection, nullptr);
    EXPECT_TRUE(second.busy);
    EXPECT_EQ(second.error, kDeviceBusyReason);
  }
  first.connection.reset();
  const OpenResult afterwards = OpenHidPath(pipe.path());
  EXPECT_NE(afterwards.connection, nullptr) << afterwards.error;
  EXPECT_FALSE(afterwards.busy);

  const std::string gone = "\\\\.\\pipe\\tzv-never-made-" + std::to_string(GetCurrentProcessId());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const OpenResult failed = OpenHidPath(gone);
    EXPECT_EQ(failed.connection, nullptr);
    EXPECT_FALSE(failed.busy) << attempt;
    EXPECT_NE(failed.error, kDeviceBusyReason);
  }
}

// Run in a process of its own by the test below: takes the lock of the path
// in TZV_LOCK_PATH and ends the process at once with the outcome as its exit
// status, so a probe that never ran cannot pass for one.
TEST(DeviceLockProbe, DISABLED_InAnotherProgram) {
  char path[1024] = {};
  ASSERT_GT(GetEnvironmentVariableA("TZV_LOCK_PATH", path, sizeof path), 0u);
  DeviceLock lock;
  DWORD error = 0;
  const DeviceLock::Outcome outcome = DeviceLock::Take(path, lock, error);
  ExitProcess(40 + static_cast<UINT>(outcome));
}

// This test program again, as the other program that wants the device: the
// outcome of its try, or nothing when it could not be run.
std::optional<DeviceLock::Outcome> ProbeInAnotherProgram(const std::string& path) {
  char self[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) return std::nullopt;
  SetEnvironmentVariableA("TZV_LOCK_PATH", path.c_str());
  std::string command = std::string("\"") + self +
                        "\" --gtest_also_run_disabled_tests "
                        "--gtest_filter=DeviceLockProbe.DISABLED_InAnotherProgram";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  DWORD status = STILL_ACTIVE;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &status);
  }
  CloseHandle(process.hProcess);
  if (status < 40 || status > 42) return std::nullopt;
  return static_cast<DeviceLock::Outcome>(status - 40);
}

TEST(Open, AnotherProgramFindsTheDeviceBusyWhileALinkHasItOpen) {
  LoopbackPipe pipe;
  ASSERT_TRUE(pipe.valid());
  OpenResult held = OpenHidPath(pipe.path());
  ASSERT_NE(held.connection, nullptr) << held.error;
  EXPECT_EQ(ProbeInAnotherProgram(pipe.path()), DeviceLock::Outcome::Busy);
  held.connection.reset();
  EXPECT_EQ(ProbeInAnotherProgram(pipe.path()), DeviceLock::Outcome::Taken);
}

// A device at the server end of a loopback pipe.
class PipeRig : public testing::ConnectionRig {
 public:
  PipeRig() {
    EXPECT_TRUE(pipe_.valid());
    OpenResult opened = OpenHidPath(pipe_.path());
    EXPECT_NE(opened.connection, nullptr) << opened.error;
    connection_ = std::move(opened.connection);
  }

  HidConnection& connection() override { return *connection_; }
  OutReport Request() const override {
    OutReport out{};
    const std::vector<std::uint8_t> sent = Report(kOutReportSize, 0x35);
    std::copy(sent.begin(), sent.end(), out.begin());
    return out;
  }
  std::vector<std::uint8_t> Reply() const override { return Report(kInReportSize, 0x55); }
  std::vector<std::uint8_t> DeviceTakes() override {
    std::optional<std::vector<std::uint8_t>> taken = pipe_.Receive(kToDevice);
    EXPECT_TRUE(pipe_.Send(kToHost, Reply()));
    return taken.value_or(std::vector<std::uint8_t>{});
  }
  void Remove() override { pipe_.Unplug(); }
  void SendUnasked(const std::vector<std::uint8_t>& report) override {
    EXPECT_TRUE(pipe_.Send(kToHost, report));
  }
  bool NothingReceived() override { return pipe_.Waiting(kToDevice) == DWORD{0}; }

 private:
  // Instance 0 meets the read handle, instance 1 the write handle.
  static constexpr int kToHost = 0;
  static constexpr int kToDevice = 1;
  LoopbackPipe pipe_;
  std::unique_ptr<HidConnection> connection_;
};

INSTANTIATE_TEST_SUITE_P(Win32, HidConnectionContract,
                         ::testing::Values(testing::ConnectionKind{
                             "Win32",
                             [](testing::DeviceScript) { return std::make_unique<PipeRig>(); }}),
                         testing::KindName);

// A backend with one device at a pipe's path: the link's own open, reads and
// writes run on the Windows connection.
class PipeBackend : public HidBackend {
 public:
  explicit PipeBackend(std::string path) : path_(std::move(path)) {}
  std::vector<HidDeviceInfo> Enumerate() override {
    return {{"\\\\?\\HID#VID_045E&PID_0001#other", 0x045E, 0x0001, 0x0100, {}, {}},
            {path_, kVendorId, kProductId, kVersionNumber, "SN1", {}}};
  }
  OpenResult Open(const std::string& path) override { return OpenHidPath(path); }
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink) override { return nullptr; }

 private:
  std::string path_;
};

TEST(LinkOverWindowsConnection, OpensTheMatchWritesReportsAndCountsAFailedReadAsRemoval) {
  LoopbackPipe pipe;
  ASSERT_TRUE(pipe.valid());
  PipeBackend backend(pipe.path());
  DeviceLink link(backend);
  ASSERT_EQ(link.FindDevice(), 1);
  EXPECT_EQ(link.devicePath(), pipe.path());

  EXPECT_EQ(link.SendCommand(CmdVersion), WriteStatus::Done);
  const std::optional<std::vector<std::uint8_t>> written = pipe.Receive(1);
  ASSERT_TRUE(written.has_value());
  ASSERT_EQ(written->size(), kOutReportSize);
  EXPECT_EQ((*written)[0], 0);
  EXPECT_EQ((*written)[1], CmdVersion);

  // The reader's side: a read that fails because the device went.
  std::shared_ptr<HidConnection> connection = link.WaitForConnection();
  ASSERT_NE(connection, nullptr);
  pipe.Unplug();
  std::array<std::uint8_t, kInReportSize> buffer{};
  EXPECT_EQ(connection->Read(buffer).status, ReadStatus::Lost);
  link.ConnectionLost(connection.get());
  EXPECT_FALSE(link.connected());
  EXPECT_EQ(link.devicePath(), pipe.path());
  EXPECT_EQ(link.SendChunk(std::array<std::uint8_t, kChunkSize>{}), WriteStatus::Failed);
}

TEST(LinkOverWindowsConnection, SecondLinkOnTheDeviceNamesItInUse) {
  LoopbackPipe pipe;
  ASSERT_TRUE(pipe.valid());
  PipeBackend firstBackend(pipe.path());
  DeviceLink first(firstBackend);
  ASSERT_EQ(first.FindDevice(), 1);

  PipeBackend secondBackend(pipe.path());
  DeviceLink second(secondBackend);
  std::string failure;
  EXPECT_EQ(second.FindDevice(&failure), 0);
  EXPECT_TRUE(second.heldElsewhere());
  EXPECT_EQ(failure, "Error: Can't open " + pipe.path() +
                         ": the device is in use by another program!!!\r\n");
}

// A DEV_BROADCAST_DEVICEINTERFACE_A with room for `name`.
std::vector<std::uint8_t> InterfaceRecord(const std::string& name, DWORD deviceType,
                                          bool terminated = true) {
  const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  std::vector<std::uint8_t> record(nameOffset + name.size() + (terminated ? 1 : 0));
  auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
  header->dbcc_size = static_cast<DWORD>(record.size());
  header->dbcc_devicetype = deviceType;
  std::memcpy(record.data() + nameOffset, name.data(), name.size());
  return record;
}

TEST(Notices, DeviceChangeMessagesAsTheLinkGetsThem) {
  const std::string path = "\\\\?\\HID#VID_8865&PID_8856#7&1a2b&0&0000#{4d1e55b2-f16f}";
  std::vector<std::uint8_t> record = InterfaceRecord(path, DBT_DEVTYP_DEVICEINTERFACE);
  const auto data = reinterpret_cast<LPARAM>(record.data());

  std::optional<DeviceNotice> arrival = NoticeFromDeviceChange(DBT_DEVICEARRIVAL, data);
  ASSERT_TRUE(arrival.has_value());
  EXPECT_EQ(arrival->eventType, kDeviceArrival);
  EXPECT_EQ(arrival->deviceType, kDevTypeDeviceInterface);
  EXPECT_EQ(arrival->name, path);
  std::optional<DeviceNotice> removal = NoticeFromDeviceChange(DBT_DEVICEREMOVECOMPLETE, data);
  ASSERT_TRUE(removal.has_value());
  EXPECT_EQ(removal->eventType, kDeviceRemoveComplete);

  EXPECT_FALSE(NoticeFromDeviceChange(DBT_DEVNODES_CHANGED, 0).has_value());
  EXPECT_FALSE(NoticeFromDeviceChange(DBT_DEVICEARRIVAL, 0).has_value());
  std::vector<std::uint8_t> volume = InterfaceRecord("E:", DBT_DEVTYP_VOLUME);
  EXPECT_FALSE(NoticeFromDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(volume.data())));
  // A name without its NUL ends with the record.
  std::vector<std::uint8_t> unterminated = InterfaceRecord(path, DBT_DEVTYP_DEVICEINTERFACE, false);
  std::optional<DeviceNotice> cut =
      NoticeFromDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(unterminated.data()));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->name, path);
}

// Wine sends DEV_BROADCAST_DEVICEINTERFACE_W even to an ANSI window that
// registered with RegisterDeviceNotificationA: the name is read as wide text
// there, or the link never knows its own device's removal and return.
TEST(Notices, WideRecordsAsWineSendsThemGiveTheSameName) {
  const std::string path = "\\\\?\\hid#vid_8865&pid_8856&mi_00#512&tzv-1&0&0#{4d1e55b2-f16f}";
  const std::wstring widePath(path.begin(), path.end());
  for (const bool terminated : {true, false}) {
    SCOPED_TRACE(terminated ? "with its NUL" : "without its NUL");
    const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::vector<std::uint8_t> record(nameOffset +
                                     (widePath.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
    auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
    header->dbcc_size = static_cast<DWORD>(record.size());
    header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(record.data() + nameOffset, widePath.data(), widePath.size() * sizeof(wchar_t));
    std::optional<DeviceNotice> removal =
        NoticeFromDeviceChange(DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(record.data()));
    ASSERT_TRUE(removal.has_value());
    EXPECT_EQ(removal->eventType, kDeviceRemoveComplete);
    EXPECT_EQ(removal->name, path);
  }
  // A one-character narrow name is read as it stands.
  std::vector<std::uint8_t> shortName = InterfaceRecord("x", DBT_DEVTYP_DEVICEINTERFACE);
  std::optional<DeviceNotice> notice =
      NoticeFromDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(shortName.data()));
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->name, "x");
}

TEST(Notices, MessageOnlyWindowHandsEachNoticeToTheSinkUntilItGoes) {
  std::mutex mutex;
  std::vector<DeviceNotice> notices;
  std::unique_ptr<MessageWindowMonitor> monitor =
      MessageWindowMonitor::Start([&](DeviceNotice notice) {
        std::lock_guard lock(mutex);
        notices.push_back(std::move(notice));
      });
  ASSERT_NE(monitor, nullptr);
  const HWND window = monitor->window();
  // A message-only window: no desktop, nothing to see. Tests running beside
  // this one in the same session may have such windows of their own.
  HWND found = nullptr;
  do {
    found = FindWindowExA(HWND_MESSAGE, found, "TzvDeviceNoticeWindow", nullptr);
  } while (found != nullptr && found != window);
  EXPECT_EQ(found, window);
  EXPECT_FALSE(IsWindowVisible(window));

  std::vector<std::uint8_t> record = InterfaceRecord("\\\\?\\hid#a", DBT_DEVTYP_DEVICEINTERFACE);
  EXPECT_EQ(SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                         reinterpret_cast<LPARAM>(record.data())),
            TRUE);
  EXPECT_EQ(SendMessageA(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), TRUE);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].name, "\\\\?\\hid#a");
  }
  monitor.reset();
  EXPECT_FALSE(IsWindow(window));
}

TEST(Notices, TheBackendRegistersAWindowItIsGiven) {
  Win32HidBackend backend;
  std::unique_ptr<MessageWindowMonitor> host = MessageWindowMonitor::Start([](DeviceNotice) {});
  ASSERT_NE(host, nullptr);
  backend.SetNoticeWindow(host->window());
  EXPECT_NE(backend.StartMonitor([](DeviceNotice) {}), nullptr);
}

}  // namespace
}  // namespace tzv
