/*
 * Turns a station command line or a profile into a running shift and drives its engine from a
 * window's event loop. ParseStationArgs fills a ShiftSetup, and Start checks the image, reads it
 * into memory, makes the backend, opens the records and hands them to one StationEngine. After
 * that the engine gets queued events and clock ticks only from Pump and Finish, so the shift
 * stands still unless the window keeps calling one of them. What a shift owns sits in Parts, which
 * the methods share without a lock: they belong on one thread.
 */
#include "ui/station_shift.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <sstream>

#include "cli/console_output.h"
#include "cli/flash_run.h"
#include "cli/run_backend.h"
#include "cli/station_view.h"
#include "station/attempt_line.h"
#include "station/attempt_log_file.h"
#include "station/shift_records.h"
#include "station/station_host.h"
#include "station/station_profile.h"
#include "update/event_queue.h"
#include "update/image_file.h"
#include "update/memory_image.h"
#include "update/sha256.h"

namespace tzv::ui {
namespace {

using Clock = std::chrono::steady_clock;

// The most an image kept in memory for a shift may hold, as the terminal's
// station keeps it.
constexpr std::uint64_t kMaxKeptImage = 1ull << 30;
// How often the engine's clock ticks: its progress, its retries, its look
// for boards whose notice was lost.
constexpr auto kTick = std::chrono::milliseconds(100);

// The options that a profile fixes, and the settings it fixes them with.
struct Fixed {
  const char* option;
  // Named in the refusal, so that the operator learns which line of the profile to change.
  const char* setting;
};
// --app and --loader both stand for IMAGE: KIND decides which of the two ProfileArgs puts in.
constexpr Fixed kFixedByProfile[] = {{"--app", "IMAGE"},
                                     {"--loader", "IMAGE"},
                                     {"--expect-sha256", "SHA256"},
                                     {"--port", "PORTS"},
                                     {"--log", "LOG"}};

// A setting that is absent and one that is empty look the same to the caller; for KIND and LOG
// either is refused.
std::string Setting(const station::StationProfile& profile, const char* name) {
  const auto found = profile.values.find(name);
  return found == profile.values.end() ? std::string() : found->second;
}

// The profile's settings as the station's options, ahead of the others.
bool ProfileArgs(const std::string& path, std::vector<std::string>& args, std::string& sha256,
                 std::string& error) {
  station::StationProfile profile;
  std::string reason;
  const std::string shown = ShownImagePath(path);
  if (!station::ReadStationProfile(path, profile, reason)) {
    error = "cannot read the profile " + shown + ": " + reason;
    return false;
  }
  // Set before KIND and LOG are checked, so the caller may find a digest here even when the
  // profile is then refused.
  sha256 = profile.sha256;
  const std::string kind = Setting(profile, "KIND");
  if (kind != "app" && kind != "loader") {
    error = "the profile " + shown + " sets KIND to '" + kind +
            "': set KIND to app (an application image) or loader (a boot loader image)";
    return false;
  }
  // Without a log nothing would say what each board got.
  if (Setting(profile, "LOG").empty()) {
    error =
        "the profile " + shown + " sets no LOG: set LOG to the file the station's records go to";
    return false;
  }
  // KIND becomes the option's name, which is why anything but the two exact words was refused
  // above: app with IMAGE fw.bin gives --app fw.bin. An empty IMAGE, SHA256 or PORTS would go in
  // as an empty value, left to ParseCommandLine to judge.
  std::vector<std::string> fixed = {
      "--" + kind, Setting(profile, "IMAGE"), "--expect-sha256", Setting(profile, "SHA256"),
      "--port",    Setting(profile, "PORTS"), "--log",           Setting(profile, "LOG")};
  args.insert(args.begin(), fixed.begin(), fixed.end());
  return true;
}

}  // namespace

// Looks at the arguments in order and the first match wins: --help before --version gives the
// usage. A word that stands as another option's value matches too. It has to be asked before
// ParseStationArgs, which refuses these options.
std::string StationWindowAnswer(const std::vector<std::string>& args, const std::string& program,
                                const std::string& version) {
  for (const std::string& arg : args) {
    if (arg == "--version") return program + ' ' + version + '\n';
    if (arg == "--help" || arg == "-h")
      return "usage: " + program +
             " [--profile FILE] [OPTION...]\n"
             "The production station in a window: each board plugged in is written once and\n"
             "recorded, a tile per port. The options are tzv-flash --station's (tzv-flash\n"
             "--help, man tzv-flash); --station itself may be left out.\n"
             "  --profile FILE  the station's conf file: KIND, IMAGE, SHA256, PORTS and LOG;\n"
             "                  beside it only --count, --timeout, --patch-*, --labels,\n"
             "                  --simulate and --sim-*\n"
             "Without arguments the window opens stopped, for a profile to be opened.\n"
             "Exit status: that of the last shift, as tzv-flash --station's; 2 when it was\n"
             "refused.\n";
  }
  return {};
}

// False means one of two things: with `empty` set there is no shift and `error` is left alone,
// otherwise `error` says why. setup.options and setup.profile are written only on success.
bool ParseStationArgs(const std::vector<std::string>& given, ShiftSetup& setup, bool& empty,
                      std::string& error) {
  empty = given.empty();
  if (empty) return false;
  std::vector<std::string> args;
  std::string profile;
  bool station = false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i] == "--profile") {
      // An empty name is refused so that an empty `profile` can mean that none was given, which
      // the tests below rely on.
      if (i + 1 == given.size() || given[i + 1].empty()) {
        error = "--profile needs the profile file";
        return false;
      }
      if (!profile.empty()) {
        error = "--profile is given twice";
        return false;
      }
      // Steps over the file name as well: --profile a.conf --count 5 leaves only --count 5 in
      // args.
      profile = given[++i];
      continue;
    }
    if (given[i] == "--station") station = true;
    args.push_back(given[i]);
  }
  if (!profile.empty()) {
    // Has to come before ProfileArgs, which puts these same options into args itself.
    for (const std::string& arg : args) {
      for (const Fixed& fixed : kFixedByProfile) {
        if (arg == fixed.option) {
          error = std::string(fixed.option) + " is the profile's to set (" + fixed.setting +
                  "): leave it out, or change the profile";
          return false;
        }
      }
    }
    if (!ProfileArgs(profile, args, setup.profileSha256, error)) return false;
  }
  // A --station that was given is already in args; adding one regardless would pass it twice.
  if (!station) args.insert(args.begin(), "--station");
  cli::ParseResult parsed = cli::ParseCommandLine(args);
  if (!parsed.options) {
    error = parsed.error;
    return false;
  }
  if (parsed.options->mode != cli::Mode::Flash) {
    error =
        "the station window runs a station: --help, --version, --list and --info are "
        "tzv-flash's";
    return false;
  }
  if (parsed.options->json || !parsed.options->record.empty()) {
    error = "--json and --record are tzv-flash's: the window shows the station itself";
    return false;
  }
  setup.options = std::move(*parsed.options);
  setup.profile = std::move(profile);
  return true;
}

struct StationShift::Parts {
  // The window's messages collect here; the platform's streams outlive the
  // writer that fills them.
  std::ostringstream out;
  std::ostringstream err;
  std::unique_ptr<cli::ConsoleOutput> output;
  cli::RunBackend made;
  EventQueue events;
  // Declared after made and events, so it is destroyed before the backend and the queue it was
  // given.
  std::unique_ptr<station::StationEngine> engine;
  ShiftHeader header;
  Clock::time_point started;
  Clock::time_point nextTick;
};

StationShift::StationShift(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

StationShift::~StationShift() {
  // Finish's answer is not looked at: End follows even when a board is still being written after
  // five seconds. Destroying a shift can therefore hold the window's thread for that long.
  if (parts_ && parts_->engine) {
    Finish(std::chrono::seconds(5));
    parts_->engine->End();
  }
}

// The order matters: what can refuse the shift without touching the log comes first, and the start
// line is written only once image, backend and values are accepted. An early return destroys
// parts, and with it whatever was made so far.
std::unique_ptr<StationShift> StationShift::Start(const ShiftSetup& setup,
                                                  const cli::PlatformHooks& platform,
                                                  const cli::BackendFactory& makeHardwareBackend,
                                                  station::StationListener& listener,
                                                  std::vector<std::string>& notes,
                                                  std::string& error) {
  const cli::CliOptions& options = setup.options;
  auto parts = std::make_unique<Parts>();
  parts->started = Clock::now();
  ShiftHeader& header = parts->header;
  header.kind = options.target;
  header.kindWords = options.target == TargetLoader ? "boot loader" : "application";
  header.imagePath = options.image;
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
  // kept. For dir/fw.bin it gives 3, and the text from 4 on is fw.bin.
  header.imageName =
      cli::SystemTextToUtf8(options.image.substr(options.image.find_last_of("/\\") + 1));
  header.expectedSha256 = options.expectSha256;
  header.profile = setup.profile;
  header.logPath = options.log;
  header.ports = options.ports;
  header.simulated = options.simulate;

  // Before anything is opened for writing: the log is never the image.
  if (const std::optional<std::string> refusal = cli::OutputRefusal(options)) {
    error = *refusal;
    return nullptr;
  }
  if (!options.log.empty() && cli::IsTheImage(options.log, options.image)) {
    error = "the log " + ShownImagePath(options.log) + " is the image itself";
    return nullptr;
  }

  const cli::ImageFacts image = platform.checkImage(options.image, nullptr);
  // Line ends go first, since the exclamation marks are looked for at the end of what is left:
  // "Error: bad size!\r\n" and "Try again.\n" become "bad size Try again."
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (std::string line : lines) {
      // The update's log lines, as a sentence of the window's.
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (line.rfind("Error: ", 0) == 0) line.erase(0, 7);
      while (!line.empty() && line.back() == '!') line.pop_back();
      if (!text.empty()) text += ' ';
      text += line;
    }
    return text;
  };
  if (!image.usable()) {
    error = joined(ImageRefusalLines(options.target, options.image, image.reason,
                                     image.verdict == cli::ImageVerdict::TooLarge));
    return nullptr;
  }
  if (!options.expectSha256.empty() && image.sha256 != options.expectSha256) {
    error = joined({ImageDigestMismatchLine(options.image, image.sha256, options.expectSha256)});
    return nullptr;
  }
  // The bytes every board of the shift gets, whatever the file holds later.
  std::string reason;
  ImageBytes bytes = ReadImageIntoMemory(options.image, kMaxKeptImage, reason);
  if (bytes) {
    Sha256 hash;
    hash.Update(*bytes);
    // The check above and this read are separate, so the file may change in between; the kept
    // bytes must have the digest that was judged and that the header and the records name. Both
    // assignments hang on the if through the comma, and the refusal below then gives the reason.
    if (hash.HexDigest() != image.sha256) bytes.reset(), reason = "it changed while it was read";
  }
  if (!bytes) {
    error = joined(ImageRefusalLines(options.target, options.image, reason, false));
    return nullptr;
  }
  header.imageBytes = image.bytes;
  header.sha256 = image.sha256;
  // A pinned digest that did not match has returned already, so at this point the flag says
  // whether one was pinned.
  header.expected = !options.expectSha256.empty() && image.sha256 == options.expectSha256;

  parts->output = std::make_unique<cli::ConsoleOutput>(parts->out, parts->err);
  // A value means refusal, and the number itself is dropped: the window needs the reason, which is
  // looked for in err. The flush comes before err is read, so that text the writer still holds is
  // not missed.
  if (std::optional<int> refused = cli::MakeRunBackend(options, platform, *parts->output,
                                                       makeHardwareBackend, parts->made)) {
    parts->output->Flush();
    error = parts->err.str();
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    if (error.rfind("tzv-flash: ", 0) == 0) error.erase(0, 11);
    if (error.empty()) error = "the boards cannot be reached";
    return nullptr;
  }
  // Refers into *parts, whose address stays the same when the pointer moves into the StationShift,
  // so the engine can go on using it.
  HidBackend& backend = *parts->made.backend;
  // Where the values go is checked before the log is written to.
  cli::PreparedValues values;
  if (!cli::PrepareValues(options, bytes, values, error)) return nullptr;
  const std::vector<std::string> missing = cli::PortsNoHubHas(backend, options.ports);
  if (!missing.empty()) notes.push_back(cli::NoSuchPortsText(missing));

  // The hook may be unset; the system's own name is then used.
  const std::string host = platform.hostName ? platform.hostName() : station::HostName();
  station::EngineSettings settings;
  station::ShiftRecords records;
  // Virtual boards stay out of the journal, where a factory counts real ones.
  if (!station::OpenShiftRecords(options.log, ShownImagePath(options.log), host,
                                 platform.openAttemptLog,
                                 options.simulate ? nullptr : platform.openJournal, records, error))
    return nullptr;
  notes.insert(notes.end(), records.notes.begin(), records.notes.end());
  // Only an AttemptLogFile gets the start line: with no log, or another kind of log, the cast
  // gives null and the shift starts without one.
  if (auto* file = dynamic_cast<station::AttemptLogFile*>(records.logFile.get())) {
    // Who ran which profile, when: before the shift's first record.
    station::ShiftStart start;
    start.utcTime = station::UtcTimeNow();
    start.host = host;
    start.user = station::UserName();
    start.profile = cli::SystemTextToUtf8(setup.profile);
    start.profileSha256 = setup.profileSha256;
    start.kind = options.target;
    start.imageName = header.imageName;
    start.imageBytes = image.bytes;
    start.imageSha256 = image.sha256;
    start.ports = options.ports;
    std::string why;
    if (!file->AppendLine(station::ShiftStartLine(start), why)) {
      error = "cannot write to " + ShownImagePath(options.log) + ": " + why;
      return nullptr;
    }
  }
  // Moved out only after the start line, which was written through records.logFile.
  settings.logFile = std::move(records.logFile);
  settings.journal = std::move(records.journal);
  settings.past = std::move(records.past);
  settings.kind = options.target;
  settings.imagePath = options.image;
  settings.imageName = header.imageName;
  settings.imageBytes = image.bytes;
  settings.imageSha256 = image.sha256;
  settings.bytes = std::move(bytes);
  settings.ports = options.ports;
  settings.count = options.count;
  settings.timeout = options.timeout;
  settings.host = host;
  settings.logName = ShownImagePath(options.log);
  settings.toUtf8 = [](const std::string& text) { return cli::SystemTextToUtf8(text); };
  settings.values = std::move(values.source);
  settings.patchOffset = values.offset;
  settings.valuesName = values.marksName;
  settings.labels = cli::EngineLabels(options.labels);
  // The engine reads the same steady clock that Pump and Finish pass to Tick, so its times compare
  // with theirs.
  parts->engine = std::make_unique<station::StationEngine>(
      std::move(settings), backend, parts->events, listener, [] { return Clock::now(); });
  // The engine begins before made.shift does, so it is already running when that shift starts.
  parts->engine->Begin();
  if (parts->made.shift) parts->made.shift->Begin();
  parts->nextTick = Clock::now() + kTick;
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<StationShift>(new StationShift(std::move(parts)));
}

void StationShift::ScanLabel(std::string label, std::string port) {
  parts_->engine->ScanLabel(std::move(label), std::move(port));
}

// Returns when the queue is empty or the budget is spent. The budget is looked at between events
// only, so one long Handle can overrun it.
void StationShift::Pump() {
  Parts& p = *parts_;
  const Clock::time_point until = Clock::now() + kPumpBudget;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= p.nextTick) {
      // Counted from now, so missed ticks are not made up: due at 100 ms but pumped only at 250
      // ms, it ticks once and is next due at 350 ms.
      p.nextTick = now + kTick;
      // Both have to hold, and while they do each further tick calls Stop again, so Stop has to
      // bear being repeated.
      if (p.made.shift && p.engine->idle() && p.made.shift->over()) p.engine->Stop();
      p.engine->Tick(now);
    }
    // Comes after the tick, so that a long queue cannot put a due tick off.
    if (now >= until) return;
    // Handled without waiting: the window's loop is not held.
    const std::optional<EventQueue::Event> event = p.events.Wait(now);
    if (!event) return;
    p.engine->Handle(*event);
  }
}

void StationShift::Interrupt() {
  // A shift over already has nothing to cut short.
  if (parts_->engine->done()) return;
  // Stop before Interrupt, so that no new board is begun in place of one cut short. Until the
  // engine is done a second call goes through both again, as when Finish follows the operator's
  // stop.
  parts_->engine->Stop();
  parts_->engine->Interrupt();
}

// Holds the calling thread, unlike Pump. A shift already done gives true at once, even with `most`
// at zero; after false the engine is still there, and Pump or Finish may be called again.
bool StationShift::Finish(std::chrono::milliseconds most) {
  Parts& p = *parts_;
  Interrupt();
  // With `most` at 250 ms and no events the waits below last about 100, 100 and 50 ms: the last is
  // cut to the deadline.
  const Clock::time_point until = Clock::now() + most;
  while (!p.engine->done()) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return false;
    // Waits for the updates' ends, at most a tick at a time.
    const std::optional<EventQueue::Event> event = p.events.Wait(std::min(until, now + kTick));
    if (event) p.engine->Handle(*event);
    // Ticks after each wait, event or not, and leaves nextTick alone, so ticks can come closer
    // together here than in Pump.
    p.engine->Tick(Clock::now());
  }
  return true;
}

bool StationShift::done() const {
  return parts_->engine->done();
}

// A reference into the shift's own parts: good only as long as the StationShift lives.
const ShiftHeader& StationShift::header() const {
  return parts_->header;
}

const station::TallyFigures& StationShift::figures() const {
  return parts_->engine->figures();
}

const std::vector<station::PortLine>& StationShift::ports() const {
  return parts_->engine->ports();
}

int StationShift::exitStatus() const {
  return parts_->engine->exitStatus();
}

// Taken as Start begins, before the image is read, so time counted from here includes the set-up.
std::chrono::steady_clock::time_point StationShift::started() const {
  return parts_->started;
}

}  // namespace tzv::ui
