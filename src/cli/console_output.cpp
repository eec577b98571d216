#include "cli/console_output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/output_files.h"
#include "recording/json_text.h"
#include "update/system_path.h"

namespace tzv::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long output may stay unwritten once the operator interrupted.
constexpr auto kGraceAfterInterrupt = std::chrono::seconds(1);
// Unwritten report lines beyond this are left out.
constexpr std::size_t kTraceBacklog = 16 << 20;
// A stream held this long in one write is taken as one nobody reads: the
// other stream stops keeping order with it, and the end stops waiting for it.
constexpr auto kStalledAfter = std::chrono::seconds(1);

}  // namespace

std::string ToTerminalLines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

struct ConsoleOutput::Shared {
  Shared(std::ostream& o, std::ostream& e) : streams{Stream(o), Stream(e)} {}

  struct Item {
    std::uint64_t order = 0;  // across both streams: the order lines were made in
    bool trace = false;
    std::string text;
  };
  // Each stream has its writer: one that is not read never holds the other.
  struct Stream {
    explicit Stream(std::ostream& s) : stream(&s) {}
    std::ostream* stream;  // its writer's alone
    std::deque<Item> items;
    bool writing = false;
    std::uint64_t writingOrder = 0;
    Clock::time_point writingSince;
    bool ended = false;
  };
  static constexpr int kOut = 0;
  static constexpr int kErr = 1;

  mutable std::mutex mutex;  // everything below
  std::condition_variable changed;
  Stream streams[2];
  std::uint64_t nextOrder = 1;
  bool stop = false;
  bool outFailed = false;
  bool barShown = false;
  std::size_t traceBytes = 0;
  std::uint64_t traceLeftOut = 0;
  std::size_t outBytes = 0;     // queued on standard output, the one being written included
  bool outHeldBack = false;     // leaving lines out until the writer catches up
  bool outInLine = false;       // what was queued last ends in the middle of a line
  bool outRestLeftOut = false;  // the line left out last is not yet at its end
  std::uint64_t outLeftOut = 0;
  std::optional<Clock::time_point> giveUpAt;

  // The oldest line of `stream` not yet written, or none.
  std::uint64_t Oldest(const Stream& stream) const {
    if (stream.writing) return stream.writingOrder;
    return stream.items.empty() ? UINT64_MAX : stream.items.front().order;
  }
  // Held in one write for a while: nobody reads it.
  static bool Stalled(const Stream& stream, Clock::time_point now) {
    return stream.writing && now - stream.writingSince >= kStalledAfter;
  }
  bool Done(const Stream& stream) const { return stream.items.empty() && !stream.writing; }

  void Push(int to, bool trace, std::string text) {
    ClearBar();
    // The count of left-out report lines comes before the next line.
    if (traceLeftOut > 0) NoteLeftOut();
    if (trace) traceBytes += text.size();
    streams[to].items.push_back({nextOrder++, trace, std::move(text)});
    changed.notify_all();
  }

  void ClearBar() {
    if (!barShown) return;
    streams[kErr].items.push_back({nextOrder++, false, "\r\033[K"});
    barShown = false;
  }

  void NoteLeftOut() {
    ClearBar();
    streams[kErr].items.push_back(
        {nextOrder++, false,
         "tzv-flash: " + std::to_string(traceLeftOut) +
             " report lines left out: standard error was not keeping up\n"});
    traceLeftOut = 0;
  }

  // Whether `text` for standard output is left out: whole lines only, once
  // much waits, and then until the writer has caught up.
  bool LeaveOut(const std::string& text) {
    if (text.empty()) return true;
    const bool ends = text.ends_with('\n');
    const auto lineEnds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    // A line never waits alone: only a backlog counts, not a long line.
    const bool overflows = outBytes > 0 && outBytes + text.size() > kOutBacklog;
    if (outRestLeftOut || (!outInLine && (outHeldBack || overflows))) {
      if (!outRestLeftOut) outHeldBack = true;
      outLeftOut += lineEnds;
      outRestLeftOut = !ends;
      return true;
    }
    outInLine = !ends;
    return false;
  }

  void NoteOutLeftOut() {
    ClearBar();
    streams[kErr].items.push_back(
        {nextOrder++, false,
         "tzv-flash: " + std::to_string(outLeftOut) +
             " lines of standard output left out: it was not keeping up\n"});
    outLeftOut = 0;
  }

  // Standard output's writer is done with `bytes`.
  void OutWritten(std::size_t bytes) {
    outBytes -= bytes;
    if (!outHeldBack || outBytes > kOutBacklog / 2) return;
    outHeldBack = false;
    if (outLeftOut > 0) NoteOutLeftOut();
  }

  void Write(int index) {
    Stream& self = streams[index];
    const Stream& other = streams[1 - index];
    std::unique_lock lock(mutex);
    for (;;) {
      if (self.items.empty()) {
        if (stop) break;
        changed.wait(lock);
        continue;
      }
      // Lines keep the order they were made in across the two streams (both
      // on one terminal, or 2>&1), unless the other stream has stalled.
      const Clock::time_point now = Clock::now();
      if (Oldest(other) < self.items.front().order && !Stalled(other, now)) {
        if (other.writing) {
          changed.wait_until(lock, other.writingSince + kStalledAfter);
        } else {
          changed.wait(lock);
        }
        continue;
      }
      Item item = std::move(self.items.front());
      self.items.pop_front();
      if (item.trace) traceBytes -= item.text.size();
      if (index == kOut && outFailed) {
        OutWritten(item.text.size());
        changed.notify_all();
        continue;
      }
      self.writing = true;
      self.writingOrder = item.order;
      self.writingSince = now;
      // The other writer, waiting for this line, now waits for it at most
      // until it counts as stalled.
      changed.notify_all();
      lock.unlock();
      std::ostream& stream = *self.stream;
      errno = 0;
      stream << item.text;
      stream.flush();
      const bool ok = static_cast<bool>(stream);
      const int error = errno;
      // Standard error has no one to tell; later lines may still get through.
      if (!ok && index == kErr) stream.clear();
      lock.lock();
      self.writing = false;
      if (index == kOut) OutWritten(item.text.size());
      if (!ok && index == kOut) {
        outFailed = true;
        streams[kErr].items.push_back(
            {nextOrder++, false,
             "tzv-flash: cannot write to standard output" +
                 (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) + '\n'});
      }
      changed.notify_all();
    }
    self.ended = true;
    changed.notify_all();
  }
};

ConsoleOutput::ConsoleOutput(std::ostream& out, std::ostream& err, const Interruption* interruption)
    : shared_(std::make_shared<Shared>(out, err)), interruption_(interruption) {
  outWriter_ = std::thread([shared = shared_] { shared->Write(Shared::kOut); });
  errWriter_ = std::thread([shared = shared_] { shared->Write(Shared::kErr); });
}

ConsoleOutput::~ConsoleOutput() {
  Flush();
  bool outHeld = false;
  bool errHeld = false;
  {
    std::lock_guard lock(shared_->mutex);
    // What a stalled stream still holds is given up with it.
    for (Shared::Stream& stream : shared_->streams) stream.items.clear();
    shared_->stop = true;
    outHeld = shared_->streams[Shared::kOut].writing;
    errHeld = shared_->streams[Shared::kErr].writing;
  }
  shared_->changed.notify_all();
  // A writer held in a write that never returns keeps what it needs.
  outHeld ? outWriter_.detach() : outWriter_.join();
  errHeld ? errWriter_.detach() : errWriter_.join();
}

void ConsoleOutput::Out(std::string text) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->LeaveOut(text)) return;
  shared_->outBytes += text.size();
  shared_->Push(Shared::kOut, false, std::move(text));
}

void ConsoleOutput::OutLast(std::string text) {
  std::lock_guard lock(shared_->mutex);
  Shared& shared = *shared_;
  // A line left out in part is over: the last line starts one of its own.
  if (shared.outRestLeftOut) {
    shared.outRestLeftOut = false;
    ++shared.outLeftOut;
  }
  shared.outInLine = !text.ends_with('\n');
  shared.outBytes += text.size();
  shared.Push(Shared::kOut, false, std::move(text));
}

void ConsoleOutput::Err(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->Push(Shared::kErr, false, std::move(text));
}

void ConsoleOutput::Trace(std::string text) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->traceBytes > kTraceBacklog) {
    ++shared_->traceLeftOut;
    return;
  }
  shared_->Push(Shared::kErr, true, std::move(text));
}

void ConsoleOutput::Bar(const std::string& line) {
  std::lock_guard lock(shared_->mutex);
  if (line.empty()) {
    shared_->ClearBar();
  } else {
    // Back to the start of the line, the bar, and the rest of the line erased.
    shared_->streams[Shared::kErr].items.push_back(
        {shared_->nextOrder++, false, '\r' + line + "\033[K"});
    shared_->barShown = true;
  }
  shared_->changed.notify_all();
}

void ConsoleOutput::ClearBar() {
  Bar({});
}

bool ConsoleOutput::Flush() {
  std::unique_lock lock(shared_->mutex);
  if (shared_->traceLeftOut > 0) {
    shared_->NoteLeftOut();
    shared_->changed.notify_all();
  }
  if (shared_->outLeftOut > 0) {
    shared_->NoteOutLeftOut();
    shared_->changed.notify_all();
  }
  Shared& shared = *shared_;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const Shared::Stream& out = shared.streams[Shared::kOut];
    const Shared::Stream& err = shared.streams[Shared::kErr];
    if (shared.Done(out) && shared.Done(err)) return true;
    // Standard error that nobody reads holds neither standard output nor the end.
    if (shared.Done(out) && Shared::Stalled(err, now)) return false;
    if (!shared.giveUpAt && interruption_ && interruption_->happened()) {
      // About a second from the interrupt itself, whatever came between.
      shared.giveUpAt = std::min(now, interruption_->at()) + kGraceAfterInterrupt;
    }
    if (shared.giveUpAt && now >= *shared.giveUpAt) return false;
    // The interrupt is a flag and a stall a matter of time: looked at again now and then.
    shared.changed.wait_for(lock, std::chrono::milliseconds(50));
  }
}

bool ConsoleOutput::outFailed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->outFailed;
}

std::size_t ConsoleOutput::outQueuedBytes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->outBytes;
}

std::string ProgressLine(std::uint32_t position, std::uint32_t total, std::size_t width) {
  const std::uint64_t shown = std::min(position, total);
  const std::size_t filled = total == 0 ? width : static_cast<std::size_t>(shown * width / total);
  const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(shown * 100 / total);
  std::string line = "[";
  line.append(filled, '=');
  if (filled < width) {
    line += '>';
    line.append(width - filled - 1, ' ');
  }
  line += "] ";
  const std::string percentText = std::to_string(percent);
  line.append(3 - std::min<std::size_t>(3, percentText.size()), ' ');
  line += percentText + "%  " + std::to_string(shown) + "/" + std::to_string(total) + " blocks";
  return line;
}

std::string FittedProgressLine(std::uint32_t position, std::uint32_t total, std::size_t columns) {
  if (columns < 2) return {};
  const std::size_t room = columns - 1;
  const std::string bare = ProgressLine(position, total, 0);  // "[] " and the figures
  constexpr std::size_t kNarrowest = 10;
  constexpr std::size_t kWidest = 50;
  if (room >= bare.size() + kNarrowest) {
    return ProgressLine(position, total, std::min(kWidest, room - bare.size()));
  }
  const std::string figures = bare.substr(3);
  if (figures.size() <= room) return figures;
  const std::string percent = figures.substr(0, 4);
  return percent.size() <= room ? percent : std::string();
}

std::string JsonString(std::string_view systemText) {
  return JsonText(SystemTextToUtf8(systemText));
}

nlohmann::ordered_json& JsonLine::At(std::string_view name) {
  return object_[SystemTextToUtf8(name)];
}

JsonLine& JsonLine::Field(std::string_view name, std::string_view text) {
  At(name) = SystemTextToUtf8(text);
  return *this;
}

JsonLine& JsonLine::Field(std::string_view name, const std::optional<std::string>& text) {
  if (!text) return Null(name);
  return Field(name, std::string_view(*text));
}

JsonLine& JsonLine::Field(std::string_view name, std::uint64_t number) {
  At(name) = number;
  return *this;
}

JsonLine& JsonLine::Field(std::string_view name, int number) {
  At(name) = number;
  return *this;
}

JsonLine& JsonLine::Null(std::string_view name) {
  At(name) = nullptr;
  return *this;
}

JsonLine& JsonLine::Seconds(std::string_view name, double seconds) {
  // Written with three decimals (JsonText): a fraction even when whole.
  At(name) = seconds < 0 ? 0.0 : seconds;
  return *this;
}

JsonLine& JsonLine::Decimal(std::string_view name, double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  At(name) = std::round(value * scale) / scale;
  return *this;
}

JsonLine& JsonLine::Objects(std::string_view name, const std::vector<JsonLine>& objects) {
  nlohmann::ordered_json& array = At(name) = nlohmann::ordered_json::array();
  for (const JsonLine& object : objects) array.push_back(object.object_);
  return *this;
}

std::string JsonLine::Line() const {
  return JsonText(object_) + '\n';
}

namespace {

bool Same(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
  return a && b && *a == *b;
}

// For files that are not there yet: the same place by name.
bool SameName(const std::string& a, const std::string& b) {
  std::error_code error;
  const std::filesystem::path first =
      std::filesystem::weakly_canonical(PathFromSystemText(a), error);
  if (error) return false;
  const std::filesystem::path second =
      std::filesystem::weakly_canonical(PathFromSystemText(b), error);
  return !error && first == second;
}

}  // namespace

bool IsTheImage(const std::string& output, const std::string& image) {
  return Same(IdentityOfPath(output), IdentityOfPath(image));
}

std::optional<std::string> OutputRefusal(const CliOptions& options) {
  std::vector<std::pair<const char*, const std::string*>> outputs;
  if (!options.record.empty()) outputs.emplace_back("--record", &options.record);
  if (!options.simSave.empty()) outputs.emplace_back("--sim-save", &options.simSave);
  if (!options.log.empty()) outputs.emplace_back("--log", &options.log);
  // The per-board values' marks are written too: one of them lost to
  // another output's lines would give its value to a second board.
  std::string marks;
  if (!options.patchValues.empty()) {
    marks = options.patchValues + ".used";
    outputs.emplace_back("the marks file", &marks);
  }
  const std::optional<FileIdentity> image = IdentityOfPath(options.image);
  const std::optional<FileIdentity> replay = IdentityOfPath(options.replay);
  const std::optional<FileIdentity> values = IdentityOfPath(options.patchValues);
  const std::optional<FileIdentity> out = IdentityOfStandardStream(1);
  const std::optional<FileIdentity> err = IdentityOfStandardStream(2);
  for (const auto& [option, path] : outputs) {
    const std::optional<FileIdentity> file = IdentityOfPath(*path);
    if (!file) continue;  // not there yet: nothing it could be
    if (Same(file, image))
      return std::string(option) + ' ' + *path + " is the image file; it would be written over";
    if (Same(file, replay)) return std::string(option) + " and --replay name the same file";
    if (Same(file, values))
      return std::string(option) + ' ' + *path +
             " is the --patch-values file; it would be written over";
    // The bit bucket takes anything from anyone.
    if (file->nullDevice) continue;
    if (Same(file, out))
      return std::string(option) + ' ' + *path + " is where tzv-flash's standard output goes";
    if (Same(file, err))
      return std::string(option) + ' ' + *path + " is where tzv-flash's standard error goes";
  }
  // Two outputs in one file: the log's lines among the values' marks.
  if (!marks.empty() && !options.log.empty() &&
      (Same(IdentityOfPath(options.log), IdentityOfPath(marks)) || SameName(options.log, marks)))
    return "--log " + options.log + " is the marks file of --patch-values (" + marks +
           "); it would be written over";
  if (!options.record.empty() && !options.simSave.empty() &&
      (Same(IdentityOfPath(options.record), IdentityOfPath(options.simSave)) ||
       SameName(options.record, options.simSave)))
    return "--record and --sim-save name the same file";
  return std::nullopt;
}

}  // namespace tzv::cli
