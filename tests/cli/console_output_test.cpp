// tzv-flash's output: nothing that prints waits for a terminal or a pipe,
// and an interrupt bounds the wait for what is left.
#include "cli/console_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cli/interruption.h"

namespace tzv::cli {
namespace {

// A stream whose writes wait until it is opened, as a stalled pipe does.
class GateBuffer : public std::streambuf {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Room for `size` bytes at once: growing a large text on a busy machine can
  // hold one write longer than the second that makes a stream count as stalled.
  void Reserve(std::size_t size) {
    std::lock_guard lock(mutex_);
    text_.reserve(size);
  }
  // Waits until more than `size` bytes got through: the writer is past the
  // write it was held in.
  void WaitForMoreThan(std::size_t size) {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return text_.size() > size; });
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
    text_.append(text, static_cast<std::size_t>(count));
    opened_.notify_all();
    return count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::string text_;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// With both writers held in their first write, far more report lines than are
// kept waiting go in without a wait; those left out are counted, once, and
// every other line keeps its place in its stream. (While a stream is stalled
// the order across the two is not kept: the other goes on after a second.)
TEST(ConsoleOutput, NothingWaitsForAStalledOutput) {
  GateBuffer outGate;
  GateBuffer errGate;
  std::ostream out(&outGate);
  std::ostream err(&errGate);
  constexpr std::size_t kLines = 200'000;
  const std::string line = std::string(119, 't') + '\n';
  errGate.Reserve(kLines * line.size() + 4096);
  {
    ConsoleOutput output(out, err);
    output.Out("first\n");
    output.Err("held\n");
    for (std::size_t i = 0; i < kLines; ++i) output.Trace(line);
    output.Err("last\n");
    outGate.Open();
    errGate.Open();
    // Held longer than a second, standard error counts as stalled until its
    // writer is out of that write; on a busy machine that can take a moment.
    errGate.WaitForMoreThan(std::string("held\n").size());
    EXPECT_TRUE(output.Flush());
  }
  EXPECT_EQ(outGate.Text(), "first\n");
  const std::string text = errGate.Text();
  EXPECT_TRUE(text.starts_with("held\n"));
  EXPECT_TRUE(text.ends_with("last\n"));
  const std::size_t written = Count(text, line);
  EXPECT_LT(written, kLines);
  const std::string note = "tzv-flash: " + std::to_string(kLines - written) +
                           " report lines left out: standard error was not keeping up\n";
  EXPECT_EQ(Count(text, note), 1u) << text.substr(text.size() - 300);
  EXPECT_TRUE(text.ends_with(note + "last\n"));
}

// What the waits are bounded from: the first interrupt, which a later one
// does not move, and which counts even at the clock's very start.
TEST(Interruption, IsTheFirstInterruptAndWhenItCame) {
  using Clock = Interruption::Clock;
  Interruption interruption;
  EXPECT_FALSE(interruption.happened());
  const Clock::time_point first(std::chrono::seconds(5));
  interruption.Happen(first);
  interruption.Happen(first + std::chrono::seconds(1));
  EXPECT_TRUE(interruption.happened());
  EXPECT_EQ(interruption.at(), first);

  Interruption atStart;
  atStart.Happen(Clock::time_point());
  EXPECT_TRUE(atStart.happened());
}

// Once interrupted, the wait for a writer that never gets through ends.
TEST(ConsoleOutput, AnInterruptEndsTheWaitForAStalledOutput) {
  // Outlive the writer the output lets go of: it finishes once opened.
  static auto* const gate = new GateBuffer;
  static auto* const stream = new std::ostream(gate);
  Interruption interruption;
  {
    ConsoleOutput output(*stream, *stream, &interruption);
    output.Out("held\n");
    output.Out("never waited for\n");
    interruption.Happen();
    EXPECT_FALSE(output.Flush());
  }
  gate->Open();
}

// Standard error that nobody reads: standard output still gets its lines,
// and the wait at the end gives up on standard error alone.
TEST(ConsoleOutput, AStalledStandardErrorHoldsNeitherStandardOutputNorTheEnd) {
  static auto* const gate = new GateBuffer;
  static auto* const stalled = new std::ostream(gate);
  GateBuffer outBuffer;
  outBuffer.Open();
  std::ostream out(&outBuffer);
  {
    ConsoleOutput output(out, *stalled);
    output.Err("held\n");
    output.Out("Update Success.\n");
    output.Trace("a report line\n");
    output.Out("{\"event\":\"result\"}\n");
    EXPECT_FALSE(output.Flush());
  }
  EXPECT_EQ(outBuffer.Text(), "Update Success.\n{\"event\":\"result\"}\n");
  gate->Open();
}

// While both are read, lines keep the order they were made in across the two
// streams, as on one terminal.
TEST(ConsoleOutput, BothStreamsReadKeepTheOrderOfTheirLines) {
  GateBuffer gate;
  std::ostream stream(&gate);
  std::string expected;
  {
    ConsoleOutput output(stream, stream);
    for (int i = 0; i < 200; ++i) {
      const std::string line = std::to_string(i) + '\n';
      i % 3 == 0 ? output.Err(line) : output.Out(line);
      expected += line;
    }
    gate.Open();
    EXPECT_TRUE(output.Flush());
  }
  EXPECT_EQ(gate.Text(), expected);
}

// A line of standard output numbered `n`, all of one length.
std::string Numbered(std::size_t n) {
  std::string number = std::to_string(n);
  number.insert(0, 8 - number.size(), '0');
  return "{\"event\":\"progress\",\"n\":" + number + ",\"pad\":\"" + std::string(150, 'p') +
         "\"}\n";
}

// Whether `text` is whole numbered lines, in order, then `last`; the numbers
// of those lines go to `numbers`.
bool WholeLinesThen(const std::string& text, const std::string& last,
                    std::vector<std::size_t>& numbers) {
  if (!text.ends_with(last)) return false;
  const std::string lines = text.substr(0, text.size() - last.size());
  const std::size_t size = Numbered(0).size();
  if (lines.size() % size != 0) return false;
  for (std::size_t at = 0; at < lines.size(); at += size) {
    const std::size_t digits = Numbered(0).find("00000000");
    const std::string number = lines.substr(at + digits, 8);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const std::size_t n = std::stoul(number);
    if (lines.compare(at, size, Numbered(n)) != 0) return false;
    if (!numbers.empty() && n <= numbers.back()) return false;
    numbers.push_back(n);
  }
  return true;
}

std::string LeftOutNote(std::size_t count) {
  return "tzv-flash: " + std::to_string(count) +
         " lines of standard output left out: it was not keeping up\n";
}

// A standard output nobody reads through a long run: what waits for it
// stays bounded, lines are left out whole (one given in pieces too), the
// last line is queued all the same, and once read, standard error says how
// many were left out.
TEST(ConsoleOutput, AStalledStandardOutputHoldsABoundedQueueAndGetsItsLastLine) {
  GateBuffer outGate;
  GateBuffer errBuffer;
  errBuffer.Open();
  std::ostream out(&outGate);
  std::ostream err(&errBuffer);
  const std::size_t kLines = 3 * ConsoleOutput::kOutBacklog / Numbered(0).size();
  const std::string last = "{\"event\":\"station\",\"passed\":3}\n";
  outGate.Reserve(ConsoleOutput::kOutBacklog + 4096);
  std::vector<std::size_t> numbers;
  {
    ConsoleOutput output(out, err);
    std::size_t most = 0;
    for (std::size_t n = 0; n < kLines; ++n) {
      output.Out(Numbered(n));
      most = std::max(most, output.outQueuedBytes());
      if (n == kLines / 2) {
        // In two pieces, left out together.
        output.Out("{\"event\":\"log\",");
        output.Out("\"text\":\"half\"}\n");
      }
    }
    EXPECT_LE(most, ConsoleOutput::kOutBacklog);
    EXPECT_GT(most, ConsoleOutput::kOutBacklog / 2);
    output.OutLast(last);
    EXPECT_LE(output.outQueuedBytes(), ConsoleOutput::kOutBacklog + last.size());
    outGate.Open();
    EXPECT_TRUE(output.Flush());
    EXPECT_EQ(output.outQueuedBytes(), 0u);
  }
  const std::string text = outGate.Text();
  ASSERT_TRUE(WholeLinesThen(text, last, numbers)) << text.substr(0, 300);
  ASSERT_FALSE(numbers.empty());
  EXPECT_LT(numbers.size(), kLines);
  // The first lines, up to the bound, and none after while nothing was read.
  EXPECT_EQ(numbers.back(), numbers.size() - 1);
  EXPECT_EQ(errBuffer.Text(), LeftOutNote(kLines - numbers.size() + 1));
}

// Once the writer has caught up, lines are queued again, and the count of
// those left out comes then, without waiting for the end.
TEST(ConsoleOutput, StandardOutputCaughtUpSaysHowManyLinesWereLeftOut) {
  GateBuffer outGate;
  GateBuffer errBuffer;
  errBuffer.Open();
  std::ostream out(&outGate);
  std::ostream err(&errBuffer);
  const std::size_t kLines = 2 * ConsoleOutput::kOutBacklog / Numbered(0).size();
  outGate.Reserve(ConsoleOutput::kOutBacklog + 4096);
  std::vector<std::size_t> numbers;
  {
    ConsoleOutput output(out, err);
    for (std::size_t n = 0; n < kLines; ++n) output.Out(Numbered(n));
    outGate.Open();
    errBuffer.WaitForMoreThan(0);
    output.Out(Numbered(kLines));
    output.OutLast("last\n");
    EXPECT_TRUE(output.Flush());
  }
  ASSERT_TRUE(WholeLinesThen(outGate.Text(), Numbered(kLines) + "last\n", numbers));
  EXPECT_EQ(errBuffer.Text(), LeftOutNote(kLines - numbers.size()));
}

// A log line's "\r\n" is the terminal's "\n"; any other return stays.
TEST(ToTerminalLines, EachLineEndBecomesANewline) {
  EXPECT_EQ(ToTerminalLines("a\r\nb\r\n"), "a\nb\n");
  EXPECT_EQ(ToTerminalLines("\r\n"), "\n");
  EXPECT_EQ(ToTerminalLines("lone\rreturn"), "lone\rreturn");
  EXPECT_EQ(ToTerminalLines(std::string("v\0x\r\n", 5)), std::string("v\0x\n", 4));
}

}  // namespace
}  // namespace tzv::cli
