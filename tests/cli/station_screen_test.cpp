// The station's screen as the operator sees it: what the screen writes is
// played on a model of a terminal (rows of cells, a scroll-back, lines that
// wrap at the width and are rewrapped when it narrows), and what ends up on
// it is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/station_view.h"

namespace tzv::cli {
namespace {

using station::PortLine;
using station::PortState;

// A terminal that understands what the screen writes (text, "\n" as a new
// line at its start, "\r", and the sequences ESC [ n F, ESC [ K and ESC [ J)
// and fails the test on anything else. A text that reaches the last column
// wraps; a row that leaves the top goes into the scroll-back. A resize
// rewraps every line at the new width, as most terminals do, and keeps the
// cursor's row on the screen by pushing the top rows into the scroll-back.
class Terminal {
 public:
  Terminal(std::size_t columns, std::size_t rows) : columns_(columns), rows_(rows) {
    screen_.assign(rows, Row{});
  }

  void Write(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\033') {
        i = Sequence(text, i);
      } else if (c == '\n') {
        LineFeed();
      } else if (c == '\r') {
        column_ = 0;
        pendingWrap_ = false;
      } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        ADD_FAILURE() << "a control character the screen should not send: " << static_cast<int>(c);
      } else {
        Put(c);
      }
    }
  }

  void Resize(std::size_t columns, std::size_t rows) {
    // Each line whole, and where the cursor and the screen's top are in it.
    struct Line {
      std::string text;
    };
    std::vector<Line> lines;
    std::size_t cursorLine = 0;
    std::size_t cursorOffset = 0;
    std::size_t topLine = 0;
    std::size_t topOffset = 0;
    std::vector<Row> all(scrollBack_.begin(), scrollBack_.end());
    all.insert(all.end(), screen_.begin(), screen_.end());
    const std::size_t cursorAt = scrollBack_.size() + row_;
    // Rows below the cursor with nothing on them are not kept.
    std::size_t end = cursorAt + 1;
    for (std::size_t i = end; i < all.size(); ++i) {
      if (!Trimmed(all[i].cells).empty()) end = i + 1;
    }
    bool continues = false;
    for (std::size_t i = 0; i < end; ++i) {
      if (!continues) lines.push_back({});
      std::string& text = lines.back().text;
      if (i == cursorAt) {
        cursorLine = lines.size() - 1;
        cursorOffset = text.size() + column_;
      }
      if (i == scrollBack_.size()) {
        topLine = lines.size() - 1;
        topOffset = text.size();
      }
      text += all[i].wrapped ? all[i].cells : Trimmed(all[i].cells);
      continues = all[i].wrapped;
    }
    // The lines again, at the new width.
    columns_ = columns;
    all.clear();
    std::size_t cursorRow = 0;
    std::size_t top = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const std::string& text = lines[n].text;
      const std::size_t first = all.size();
      for (std::size_t at = 0; at == 0 || at < text.size(); at += columns) {
        Row row;
        row.cells = Padded(text.substr(at, columns));
        row.wrapped = at + columns < text.size();
        all.push_back(row);
      }
      if (n == cursorLine) {
        cursorRow = first + std::min(cursorOffset / columns, all.size() - 1 - first);
        column_ = cursorOffset % columns;
      }
      if (n == topLine) top = first + std::min(topOffset / columns, all.size() - 1 - first);
    }
    // The cursor's row stays on the screen.
    if (cursorRow >= top + rows) top = cursorRow + 1 - rows;
    if (cursorRow < top) top = cursorRow;
    rows_ = rows;
    scrollBack_.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(top));
    screen_.assign(all.begin() + static_cast<std::ptrdiff_t>(top), all.end());
    screen_.resize(rows, Row{Padded(""), false});
    row_ = cursorRow - top;
    pendingWrap_ = false;
  }

  std::vector<std::string> Screen() const {
    std::vector<std::string> rows;
    for (const Row& row : screen_) rows.push_back(Trimmed(row.cells));
    return rows;
  }
  std::vector<std::string> ScrollBack() const {
    std::vector<std::string> rows;
    for (const Row& row : scrollBack_) rows.push_back(Trimmed(row.cells));
    return rows;
  }
  bool Wrapped(std::size_t row) const { return screen_[row].wrapped; }
  std::size_t cursorRow() const { return row_; }
  std::size_t cursorColumn() const { return column_; }
  TerminalSize size() const { return {columns_, rows_}; }

 private:
  struct Row {
    std::string cells;
    bool wrapped = false;  // its line goes on in the next row
  };

  std::string Padded(std::string text) const {
    text.resize(columns_, ' ');
    return text;
  }
  static std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  Row& Current() {
    if (screen_[row_].cells.size() != columns_) screen_[row_].cells = Padded(screen_[row_].cells);
    return screen_[row_];
  }

  void Put(char c) {
    if (pendingWrap_) {
      Current().wrapped = true;
      LineFeed();
    }
    Current().cells[column_] = c;
    if (column_ + 1 == columns_) {
      pendingWrap_ = true;
    } else {
      ++column_;
    }
  }

  void LineFeed() {
    column_ = 0;
    pendingWrap_ = false;
    if (row_ + 1 < rows_) {
      ++row_;
      return;
    }
    scrollBack_.push_back(screen_.front());
    screen_.erase(screen_.begin());
    screen_.push_back(Row{Padded(""), false});
  }

  std::size_t Sequence(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    if (i >= text.size() || text[i] != '[') {
      ADD_FAILURE() << "an escape that is no control sequence";
      return i;
    }
    std::optional<std::size_t> count;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      count = count.value_or(0) * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    if (i >= text.size()) {
      ADD_FAILURE() << "a control sequence cut off";
      return i;
    }
    pendingWrap_ = false;
    switch (text[i]) {
      case 'F':  // up, to the start of the line
        row_ -= std::min(row_, count.value_or(1));
        column_ = 0;
        break;
      case 'K':  // the rest of the line
        EXPECT_FALSE(count) << "ESC [ K with a parameter";
        Current().cells.replace(column_, columns_ - column_, columns_ - column_, ' ');
        Current().wrapped = false;
        break;
      case 'J':  // the rest of the screen
        EXPECT_FALSE(count) << "ESC [ J with a parameter";
        Current().cells.replace(column_, columns_ - column_, columns_ - column_, ' ');
        Current().wrapped = false;
        for (std::size_t r = row_ + 1; r < rows_; ++r) screen_[r] = Row{Padded(""), false};
        break;
      default:
        ADD_FAILURE() << "a control sequence the screen should not send: " << text[i];
    }
    return i;
  }

  std::size_t columns_;
  std::size_t rows_;
  std::vector<Row> screen_;
  std::deque<Row> scrollBack_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  bool pendingWrap_ = false;
};

// A bench of ports in every state, named `prefix` + the given names.
std::vector<PortLine> Bench(const std::string& prefix, const std::vector<std::string>& names) {
  std::vector<PortLine> ports;
  for (std::size_t i = 0; i < names.size(); ++i) {
    PortLine& port = ports.emplace_back();
    port.port = prefix + names[i];
    port.state = static_cast<PortState>(i % 5);
    port.serial = "SN" + std::to_string(700 + i);
    if (port.state == PortState::Writing) {
      port.block = 41;
      port.blocks = 100;
    }
    if (port.state == PortState::Passed) port.seconds = 3.4;
    if (port.state == PortState::Failed) {
      port.reason = "Wrong application file";
      port.attempt = 2;
    }
    if (port.state == PortState::Waiting && i > 0) port.last = "passed SN" + std::to_string(i);
  }
  return ports;
}

std::vector<std::string> Numbers(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= count; ++i) names.push_back(std::to_string(i));
  return names;
}

// Whether `word`, read right after a port's name, tells its state, in any of
// the screen's wordings.
bool Tells(PortState state, const std::string& word, const PortLine& port) {
  const std::uint32_t written = station::WrittenPercent(port);
  const std::string percent = std::to_string(written);  // "41%", or "4" in one character
  switch (state) {
    case PortState::Waiting:
      return word == "waiting" || word == "wait" || word == ".";
    case PortState::PresentAtStart:
      return word == "present" || word == "present:" || word == "pres" || word == "p";
    case PortState::Writing:
      return word == "writing" || word == percent + "%" ||
             word == std::to_string(std::min(written, 99u) / 10);
    case PortState::Passed:
      return word == "passed" || word == "passed:" || word == "pass" || word == "+";
    case PortState::Failed:
      return word == "failed" || word == "failed:" || word == "FAILED" || word == "FAIL" ||
             word == "F";
    case PortState::Interrupted:
      return word == "interrupted" || word == "interrupted:" || word == "stopped" ||
             word == "stop" || word == "s";
  }
  return false;
}

struct Seen {
  std::size_t port;
  std::string state;
  std::size_t row;
  std::size_t column;  // where the state starts
};

// Each port's name (in full, or without `prefix`) on `rows` and the word
// after it.
std::vector<Seen> Read(const std::vector<std::string>& rows, const std::vector<PortLine>& ports,
                       const std::string& prefix) {
  std::vector<Seen> seen;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string& row = rows[r];
    std::vector<std::pair<std::string, std::size_t>> words;
    for (std::size_t at = 0; at < row.size();) {
      if (row[at] == ' ') {
        ++at;
        continue;
      }
      const std::size_t end = std::min(row.find(' ', at), row.size());
      words.emplace_back(row.substr(at, end - at), at);
      at = end;
    }
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
      for (std::size_t p = 0; p < ports.size(); ++p) {
        const std::string& name = ports[p].port;
        if (words[w].first == name ||
            (!prefix.empty() && words[w].first == name.substr(prefix.size()))) {
          seen.push_back({p, words[w + 1].first, r, words[w + 1].second});
          ++w;
          break;
        }
      }
    }
  }
  return seen;
}

std::size_t Count(const std::vector<std::string>& rows, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const auto& row) {
    return row.find(text) != std::string::npos;
  }));
}

struct DrawStep {};
struct ResizeStep {
  std::size_t columns;
  std::size_t rows;
};
struct MessageStep {
  std::string text;
};
// The boards go on: the writes further, the first waiting port writing.
struct AdvanceStep {};
using Step = std::variant<DrawStep, ResizeStep, MessageStep, AdvanceStep>;

struct ScreenCase {
  std::string name;
  std::string prefix;  // what the ports' names share
  std::vector<std::string> names;
  std::size_t columns;
  std::size_t rows;
  std::vector<Step> steps;
  std::vector<std::string> mustSee;  // on the screen, once each
  // The first resize leaves less room than the block takes (fewer rows, or
  // its lines rewrapped into more): the terminal itself pushes the block's
  // top into the scroll-back, where no program can take it back. Nothing
  // drawn after may join it.
  bool resizePushesTheBlock = false;
};

class StationScreenSizes : public testing::TestWithParam<ScreenCase> {};

TEST_P(StationScreenSizes, EveryPortOnceAndNothingLeftBehind) {
  const ScreenCase& c = GetParam();
  Terminal terminal(c.columns, c.rows);
  terminal.Write("tzv-flash: station: application app.bin, 3000 bytes\n");
  std::vector<PortLine> ports = Bench(c.prefix, c.names);
  const std::string tally = "passed 7, failed 6, yield 53.8%";
  StationScreen screen;
  std::vector<std::string> messages;
  std::optional<std::vector<std::string>> scrollBackAfterShrink;
  for (const Step& step : c.steps) {
    if (std::holds_alternative<DrawStep>(step)) {
      terminal.Write(screen.Draw(ports, tally, terminal.size()));
    } else if (const auto* resize = std::get_if<ResizeStep>(&step)) {
      terminal.Resize(resize->columns, resize->rows);
      if (c.resizePushesTheBlock && !scrollBackAfterShrink)
        scrollBackAfterShrink = terminal.ScrollBack();
    } else if (const auto* message = std::get_if<MessageStep>(&step)) {
      terminal.Write(screen.Message(message->text));
      messages.push_back(message->text);
    } else {
      for (PortLine& port : ports) {
        if (port.state == PortState::Writing) port.block += 6;
      }
      for (PortLine& port : ports) {
        if (port.state == PortState::Waiting) {
          port.state = PortState::Writing;
          port.block = 5;
          port.blocks = 100;
          break;
        }
      }
    }
  }

  const std::vector<std::string> rows = terminal.Screen();
  const std::vector<std::string> back = terminal.ScrollBack();
  std::ostringstream shown;
  for (const std::string& row : back) shown << "  back| " << row << '\n';
  for (const std::string& row : rows) shown << "screen| " << row << '\n';
  SCOPED_TRACE(shown.str());

  // The count last, the cursor below it, the block within the screen less a row.
  ASSERT_EQ(Count(rows, tally), 1u);
  const auto tallyRow =
      static_cast<std::size_t>(std::find(rows.begin(), rows.end(), tally) - rows.begin());
  ASSERT_LT(tallyRow, rows.size()) << "the count cut";
  EXPECT_EQ(terminal.cursorRow(), tallyRow + 1);
  EXPECT_EQ(terminal.cursorColumn(), 0u);

  // Every port once, its state told, the states of a column in one column.
  const std::vector<Seen> seen = Read(rows, ports, c.prefix);
  std::set<std::size_t> blockRows{tallyRow};
  for (std::size_t p = 0; p < ports.size(); ++p) {
    const auto times =
        std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.port == p; });
    EXPECT_EQ(times, 1) << ports[p].port;
  }
  for (const Seen& s : seen) {
    EXPECT_TRUE(Tells(ports[s.port].state, s.state, ports[s.port]))
        << ports[s.port].port << " shows " << s.state;
    EXPECT_LT(s.row, tallyRow);
    blockRows.insert(s.row);
  }
  for (const std::size_t row : blockRows) {
    EXPECT_LT(rows[row].size(), terminal.size().columns)
        << "reaches the last column: " << rows[row];
    EXPECT_FALSE(terminal.Wrapped(row)) << rows[row];
  }
  std::map<std::size_t, std::vector<std::size_t>> columnsByRow;
  for (const Seen& s : seen) columnsByRow[s.row].push_back(s.column);
  for (const auto& [row, columns] : columnsByRow) {
    const std::vector<std::size_t>& first = columnsByRow.begin()->second;
    ASSERT_LE(columns.size(), first.size()) << rows[row];
    EXPECT_TRUE(std::equal(columns.begin(), columns.end(), first.begin())) << rows[row];
  }
  // One block, its rows together, at most the screen's height less one.
  ASSERT_FALSE(blockRows.empty());
  const std::size_t blockHeight = *blockRows.rbegin() - *blockRows.begin() + 1;
  EXPECT_EQ(blockHeight, blockRows.size()) << "a stray row inside the block";
  EXPECT_LE(blockHeight, terminal.size().rows - 1);

  // Nothing of a block left above it, on the screen or in the scroll-back.
  std::vector<std::string> above(rows.begin(),
                                 rows.begin() + static_cast<std::ptrdiff_t>(*blockRows.begin()));
  EXPECT_TRUE(Read(above, ports, c.prefix).empty()) << "a stale line above the block";
  if (scrollBackAfterShrink) {
    EXPECT_EQ(back, *scrollBackAfterShrink) << "drawn into the scroll-back after the shrink";
  } else {
    EXPECT_TRUE(Read(back, ports, c.prefix).empty()) << "a copy in the scroll-back";
    EXPECT_EQ(Count(back, tally), 0u);
  }

  // Each message once, above the block.
  std::vector<std::string> everything = back;
  everything.insert(everything.end(), above.begin(), above.end());
  for (const std::string& message : messages) {
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(Count(everything, line), 1u) << line;
      EXPECT_EQ(Count(rows, line) + Count(back, line), 1u) << line;
    }
  }
  for (const std::string& text : c.mustSee) EXPECT_EQ(Count(rows, text), 1u) << text;
}

const std::vector<Step> kRedrawn = {DrawStep{}, AdvanceStep{}, DrawStep{}, AdvanceStep{},
                                    DrawStep{}};

INSTANTIATE_TEST_SUITE_P(
    Sizes, StationScreenSizes,
    testing::Values(
        ScreenCase{"APortALine",
                   "1-",
                   Numbers(5),
                   80,
                   30,
                   kRedrawn,
                   {"1-1  writing SN700 11%", "1-3  writing SN702 53%",
                    "1-4  passed SN703 in 3.4 s: unplug it",
                    "1-5  failed SN704 (attempt 2): Wrong application file"}},
        ScreenCase{"MessagesBetweenDraws",
                   "1-",
                   Numbers(5),
                   80,
                   30,
                   {DrawStep{}, MessageStep{"tzv-flash: station: the journal cannot be written\n"},
                    AdvanceStep{}, DrawStep{},
                    MessageStep{"tzv-flash: interrupted\nsecond line of it"}, DrawStep{}},
                   {}},
        ScreenCase{"AMessageBeforeTheFirstDraw",
                   "1-",
                   Numbers(3),
                   80,
                   30,
                   {MessageStep{"tzv-flash: early\n"}, DrawStep{}},
                   {}},
        ScreenCase{"ThirtyTwoPortsOnThirtyRows", "sim-", Numbers(32), 80, 30, kRedrawn, {}},
        ScreenCase{"ThirtyTwoPortsOnSixRows", "sim-", Numbers(32), 80, 6, kRedrawn, {}},
        ScreenCase{"ThirtyTwoPortsOnSixRowsOfForty", "sim-", Numbers(32), 40, 6, kRedrawn, {}},
        ScreenCase{"AMessageOnSixRows",
                   "sim-",
                   Numbers(32),
                   80,
                   6,
                   {DrawStep{}, MessageStep{"tzv-flash: interrupted\n"}, AdvanceStep{}, DrawStep{},
                    MessageStep{"tzv-flash: station: cannot write to station.log\n"}, DrawStep{}},
                   {}},
        // What the operator must do comes before the serial and seconds.
        ScreenCase{"FortyColumns",
                   "sim-",
                   Numbers(12),
                   40,
                   30,
                   kRedrawn,
                   {"sim-2   present: unplug, plug back", "sim-4   passed: unplug it",
                    "sim-5   failed: Wrong application file"}},
        ScreenCase{"PortsOfDifferentWidths",
                   "sim-",
                   Numbers(12),
                   80,
                   30,
                   kRedrawn,
                   {"sim-9   passed", "sim-10  failed", "sim-11  waiting"}},
        ScreenCase{"HubPortsOfDifferentWidths",
                   "1-",
                   {"3.2", "10", "2", "3.4.1"},
                   80,
                   30,
                   kRedrawn,
                   {"1-10     present", "1-3.4.1  passed"}},
        ScreenCase{
            "HubPortsInCells", "1-", {"3.2", "10", "2", "3.4.1", "11", "4"}, 80, 5, kRedrawn, {}},
        ScreenCase{"ANarrowingBetweenDraws",
                   "1-",
                   Numbers(8),
                   80,
                   30,
                   {DrawStep{}, ResizeStep{40, 30}, AdvanceStep{}, DrawStep{}, ResizeStep{23, 30},
                    DrawStep{}, ResizeStep{90, 30}, AdvanceStep{}, DrawStep{}},
                   {}},
        ScreenCase{"ANarrowingOfManyPorts",
                   "sim-",
                   Numbers(32),
                   80,
                   12,
                   {DrawStep{}, ResizeStep{50, 12}, DrawStep{}, AdvanceStep{}, DrawStep{},
                    ResizeStep{50, 30}, DrawStep{}},
                   {},
                   true},
        ScreenCase{"ARiseAfterTheBlock",
                   "sim-",
                   Numbers(32),
                   80,
                   30,
                   {DrawStep{}, ResizeStep{80, 40}, AdvanceStep{}, DrawStep{}, DrawStep{}},
                   {}},
        ScreenCase{
            "SixRowsAndBack",
            "sim-",
            Numbers(32),
            80,
            30,
            {DrawStep{}, ResizeStep{80, 6}, DrawStep{}, AdvanceStep{}, DrawStep{}, AdvanceStep{},
             DrawStep{}, ResizeStep{80, 30}, AdvanceStep{}, DrawStep{}, DrawStep{}},
            {},
            true}),
    [](const testing::TestParamInfo<ScreenCase>& param) { return param.param.name; });

// Drawing what is drawn already writes nothing; a change of one port redraws.
TEST(StationScreen, DrawsOnlyWhatChanged) {
  std::vector<PortLine> ports = Bench("1-", Numbers(3));
  StationScreen screen;
  EXPECT_FALSE(screen.Draw(ports, "passed 0, failed 0", {80, 24}).empty());
  EXPECT_EQ(screen.Draw(ports, "passed 0, failed 0", {80, 24}), "");
  EXPECT_EQ(screen.Draw(ports, "passed 0, failed 0", {80, 30}), "");
  ports[2].block = 42;
  EXPECT_FALSE(screen.Draw(ports, "passed 0, failed 0", {80, 24}).empty());
}

// A terminal of one row has no room for the block and a row below it: the
// screen draws nothing there, and nothing goes into the scroll-back.
TEST(StationScreen, NothingOnOneRow) {
  Terminal terminal(80, 1);
  StationScreen screen;
  const std::vector<PortLine> ports = Bench("1-", Numbers(3));
  terminal.Write(screen.Draw(ports, "passed 0, failed 0", terminal.size()));
  terminal.Write(screen.Draw(ports, "passed 1, failed 0", terminal.size()));
  EXPECT_TRUE(terminal.ScrollBack().empty());
}

// A control character in a reason would move the cursor and throw the
// screen's count of rows off: it is shown as '?'.
TEST(StationScreen, AReasonCannotMoveTheCursor) {
  std::vector<PortLine> ports = Bench("1-", Numbers(5));
  ports[4].reason = "bad\033[2Jframe\tand\rmore";
  Terminal terminal(80, 24);
  StationScreen screen;
  terminal.Write(screen.Draw(ports, "passed 0, failed 1", terminal.size()));
  EXPECT_EQ(Count(terminal.Screen(), "bad?[2Jframe?and?more"), 1u);
}

}  // namespace
}  // namespace tzv::cli
