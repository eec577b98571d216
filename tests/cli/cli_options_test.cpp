/*
 * Pins down which command lines ParseCommandLine accepts, what it stores for them, and the words
 * it refuses the others with. The arguments go in without a program name, and the result carries
 * either options or an error text. Accepted lines are checked field by field. Refused lines sit in
 * tables of arguments and expected message: the largest feeds a parameterized test that makes one
 * named test of a row, and the smaller ones are looped over inside a test. Some tables hold only a
 * piece of the message, others the whole of it, so a change of wording in the parser shows up
 * here.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

namespace tzv::cli {
namespace {

// Each block parses one line that combines several options. The ASSERT on options comes before the
// fields are read, since there is nothing to read after a refusal, and it prints the parser's own
// reason.
TEST(ParseCommandLine, Accepted) {
  {
    const ParseResult r =
        ParseCommandLine({"--app", "a.bin", "--timeout", "2.5", "--device", "/dev/hidraw3"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->target, TargetApp);
    EXPECT_EQ(r.options->image, "a.bin");
    // Seconds may have a fraction and are kept in milliseconds: 2.5 becomes 2500. The smallest
    // step is one millisecond, which is why 0.0001 is among the refused values.
    EXPECT_EQ(r.options->timeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(r.options->device, "/dev/hidraw3");
    // An absent --wait leaves wait empty. That is one of three states to keep apart: not given,
    // given without a limit, and given with a limit, which may be zero.
    EXPECT_FALSE(r.options->wait);
  }
  {
    // --wait without a number, followed by another option or an image.
    const ParseResult r = ParseCommandLine({"--wait", "--loader=l.dat"});
    ASSERT_TRUE(r.options) << r.error;
    ASSERT_TRUE(r.options->wait);
    // Here wait is set but its limit is empty: the argument after --wait is an option, so it is
    // not taken as the number. A following -1, however, is read as a number and refused as
    // negative in RefusedCases.
    EXPECT_FALSE(r.options->wait->limit);
    EXPECT_EQ(r.options->target, TargetLoader);
    EXPECT_EQ(r.options->image, "l.dat");
  }
  {
    const ParseResult r = ParseCommandLine({"--loader", "l.dat", "--wait", "30"});
    ASSERT_TRUE(r.options) << r.error;
    ASSERT_TRUE(r.options->wait);
    // A number that follows as an argument of its own becomes the limit, in seconds.
    EXPECT_EQ(r.options->wait->limit, std::chrono::seconds(30));
  }
  {
    const ParseResult r =
        ParseCommandLine({"--simulate", "--app", "a", "--sim-reject", "data:9", "--sim-capacity",
                          "1024", "--sim-unplug-after", "3", "--sim-silent-after=4", "--sim-noise",
                          "--sim-version", "X 1", "--sim-save", "out.bin"});
    // Both spellings, a value after a space and one after an equals sign, are mixed in this line
    // and must end up in the same kind of field.
    ASSERT_TRUE(r.options) << r.error;
    const VirtualDeviceOptions& sim = r.options->sim;
    EXPECT_TRUE(r.options->simulate);
    // data:9 is split over two fields: the point, Data, and the chunk, 9. Chunk numbers start at
    // 1, so data:0 is refused further down.
    EXPECT_EQ(sim.rejectAt, RejectPoint::Data);
    EXPECT_EQ(sim.rejectDataChunk, 9u);
    EXPECT_EQ(sim.capacity, 1024u);
    EXPECT_EQ(sim.unplugAfterChunk, 3u);
    EXPECT_EQ(sim.silentAfterChunk, 4u);
    EXPECT_TRUE(sim.noise);
    // The space belongs to the value: an argument arrives whole and is not split again.
    EXPECT_EQ(sim.versionText, "X 1");
    EXPECT_EQ(r.options->simSave, "out.bin");
  }
  {
    const ParseResult r = ParseCommandLine({"--simulate", "--sim-devices", "3", "--sim-faulty=2",
                                            "--all", "--json", "-q", "--loader", "l", "--"});
    // The closing -- has nothing after it and is accepted. An argument behind it would be refused
    // as unexpected, as the row with 'b' shows. Two faulty devices of three are fine, while three
    // of two are refused.
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->simDevices, 3u);
    EXPECT_EQ(r.options->simFaulty, 2u);
    EXPECT_TRUE(r.options->all);
    EXPECT_TRUE(r.options->json);
    EXPECT_EQ(r.options->verbosity, Verbosity::Quiet);
  }
  {
    // A value may start with a dash when it is given inline.
    const ParseResult r =
        ParseCommandLine({"--app=--odd.bin", "--serial", "-S1", "-v", "--wait", "0"});
    // Whatever follows the equals sign is the value, so --odd.bin is a file name here and not an
    // unknown option. As a separate argument -S1 passes too, but --list after --app counts as a
    // missing value.
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->image, "--odd.bin");
    EXPECT_EQ(r.options->serial, "-S1");
    EXPECT_EQ(r.options->verbosity, Verbosity::Verbose);
    ASSERT_TRUE(r.options->wait);
    // A limit of zero is a limit: it must not be mistaken for the empty one that a bare --wait
    // leaves.
    EXPECT_EQ(r.options->wait->limit, std::chrono::milliseconds(0));
  }
  // The mode follows from the option that names it, and none of these lines needs an image.
  // --serial may choose the device for --info, and --simulate may go with --list, but not with
  // --help.
  EXPECT_EQ(ParseCommandLine({"--info", "--serial", "X"}).options->mode, Mode::Info);
  EXPECT_EQ(ParseCommandLine({"--list"}).options->mode, Mode::List);
  EXPECT_EQ(ParseCommandLine({"--help"}).options->mode, Mode::Help);
  EXPECT_EQ(ParseCommandLine({"--version"}).options->mode, Mode::Version);
  EXPECT_EQ(ParseCommandLine({"--simulate", "--list"}).options->mode, Mode::List);
}

// One refused command line and a piece of the message it must produce. The test searches for the
// piece inside the error, so a row can quote just the telling words, such as "go alone", and leave
// the rest of the wording free.
struct RefusedCase {
  std::vector<std::string> args;
  std::string message;
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of RefusedCase. Without it the struct would be shown as raw bytes.
// The message is left out of the print.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.args);
}

// The rows also fix which complaint wins. An empty value normally "needs a value", but with
// --station the message names the conf file's key instead, even where --station comes after the
// empty value, as in the --loader row; so the parser cannot settle the wording while it reads that
// value. Limits are tested just outside their range: 65 where 64 is the most, and 63 hex digits
// plus a 'g' for a digest of the right length. A row put in the middle renumbers the tests after
// it, since the index is part of their names.
std::vector<RefusedCase> RefusedCases() {
  return {
      {{}, "give --app IMAGE or --loader IMAGE"},
      {{"--app"}, "--app needs a value"},
      {{"--app", "--list"}, "--app needs a value"},
      {{"--app", "a", "--loader", "b"}, "give one of --app and --loader, once"},
      {{"--app", "a", "--app", "b"}, "--app is given twice: give each option once"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"-x"}, "unknown option -x"},
      {{"image.bin"}, "unexpected argument 'image.bin'"},
      {{"--app", "a", "--", "b"}, "unexpected argument 'b'"},
      {{"--app", "a", "--timeout", "0"}, "--timeout must be more than 0 seconds, not 0"},
      {{"--app", "a", "--timeout", "0.0001"}, "--timeout must be at least 0.001 seconds"},
      {{"--app", "a", "--timeout", "soon"}, "--timeout takes a number of seconds, not 'soon'"},
      {{"--app", "a", "--timeout", "-3"}, "--timeout must be more than 0 seconds, not -3"},
      {{"--app", "a", "--wait", "-1"}, "--wait must be 0 or more seconds, not -1"},
      {{"--app", "a", "--wait=later"}, "--wait takes a number of seconds, not 'later'"},
      {{"--app", "a", "--device", ""}, "--device needs a value, not an empty one"},
      {{"--app", "a", "--device="}, "--device needs a value, not an empty one"},
      {{"--app", "a", "--serial", ""}, "--serial needs a value, not an empty one"},
      {{"--app", "a", "--all", "--serial", "S"}, "--all writes every device"},
      {{"--app", "a", "--all", "--device", "/dev/hidraw0"}, "--all writes every device"},
      {{"--app", "a", "-q", "-v"}, "-q and -v exclude each other"},
      {{"--simulate=no", "--app", "a"}, "--simulate takes no value"},
      {{"--app", "a", "--json=1"}, "--json takes no value"},
      {{"--list=all"}, "--list takes no value"},
      {{"--app", "a", "--sim-noise"}, "--sim-* options need --simulate"},
      {{"--simulate", "--app", "a", "--sim-reject", "data:0"}, "data:N takes a chunk number"},
      {{"--simulate", "--app", "a", "--sim-reject", "version"}, "--sim-reject takes select"},
      {{"--simulate", "--app", "a", "--sim-unplug-after", "0"}, "from 1 to 4294967295, not '0'"},
      {{"--simulate", "--app", "a", "--sim-silent-after", "-1"}, "from 1 to 4294967295, not '-1'"},
      {{"--simulate", "--app", "a", "--sim-capacity", "lots"}, "not 'lots'"},
      {{"--simulate", "--app", "a", "--sim-devices", "65"}, "from 1 to 64, not '65'"},
      // An unset shell variable must not silently save nothing.
      {{"--simulate", "--app", "a", "--sim-save", ""},
       "--sim-save needs a value, not an empty one"},
      {{"--simulate", "--app", "a", "--sim-save="}, "--sim-save needs a value, not an empty one"},
      {{"--simulate", "--app", "a", "--sim-devices", "2", "--sim-faulty", "3"}, "--sim-faulty 3"},
      {{"--list", "--app", "a"}, "--list writes nothing"},
      {{"--info", "--loader", "a"}, "--info writes nothing"},
      {{"--list", "--help"}, "go alone"},
      // --help and --version take nothing beside them, in any order.
      {{"--help", "--app", "a"}, "go alone"},
      {{"--simulate", "--help"}, "go alone"},
      {{"--version", "--json"}, "go alone"},
      {{"--version", "--help"}, "go alone"},
      {{"--list", "--info"}, "go alone"},
      {{"--app", "a", "--port", ""}, "--port needs a value, not an empty one"},
      {{"--app", "a", "--port", "1-1,,1-2"}, "--port takes ports separated by commas"},
      {{"--app", "a", "--port", "1-1,"}, "--port takes ports separated by commas"},
      {{"--app", "a", "--port", "1-1", "--serial", "S"}, "--port chooses by port"},
      {{"--info", "--port", "1-1,1-2"}, "--info asks one device"},
      // A port named twice is most likely another one mistyped.
      {{"--app", "a", "--port", "1-3.2,1-4,1-3.2"},
       "--port names the port '1-3.2' twice: give each port once"},
      {{"--station", "--app", "a", "--port=sim-1,sim-1"},
       "--port names the port 'sim-1' twice: give each port once"},
      {{"--app", "a", "--expect-sha256", "abc"}, "64 hex digits, not 'abc'"},
      {{"--app", "a", "--expect-sha256", std::string(63, 'a') + "g"}, "64 hex digits"},
      {{"--list", "--expect-sha256", std::string(64, 'a')}, "--list writes nothing"},
      {{"--station"}, "give --app IMAGE or --loader IMAGE"},
      {{"--station", "--app", "a", "--all"}, "--station writes every board plugged in"},
      {{"--station", "--app", "a", "--serial", "S"}, "--station writes every board plugged in"},
      {{"--station", "--app", "a", "--wait"}, "drop --wait"},
      {{"--station", "--app", "a", "--record", "r"}, "drop --record and --replay"},
      {{"--station", "--list"}, "--station goes without --list and --info"},
      {{"--station", "--simulate", "--app", "a", "--sim-save", "s"}, "drop --sim-save"},
      {{"--station", "--app", "a", "--count", "0"}, "from 1 to 4294967295, not '0'"},
      {{"--app", "a", "--count", "3"}, "--count needs --station"},
      {{"--app", "a", "--log", "f"}, "--log needs --station"},
      // A station's settings left empty in its conf file: each named by its key.
      {{"--station", "--app", "a", "--log", ""},
       "--log is empty: set LOG in the station's conf file"},
      {{"--station", "--app=", "--expect-sha256", "", "--port", ""},
       "--app is empty: set IMAGE in the station's conf file; --expect-sha256 is empty: set "
       "SHA256 in the station's conf file; --port is empty: set PORTS in the station's conf file"},
      {{"--loader", "", "--station"}, "--loader is empty: set IMAGE in the station's conf file"},
      {{"--station=yes", "--app", "a"}, "--station takes no value"},
      {{"--simulate", "--app", "a", "--sim-shift", "3"},
       "--sim-shift is a shift of boards for --station"},
      {{"--station", "--simulate", "--app", "a", "--sim-ports", "2"}, "need --sim-shift"},
      {{"--station", "--simulate", "--app", "a", "--sim-shift", "3", "--sim-swap", "4"},
       "--sim-swap 4 names no board of --sim-shift"},
      {{"--station", "--simulate", "--app", "a", "--sim-shift", "3", "--sim-faulty", "4"},
       "--sim-faulty 4 names no board of --sim-shift"},
      {{"--station", "--simulate", "--app", "a", "--sim-shift", "3", "--sim-ports", "65"},
       "from 1 to 64, not '65'"},
      {{"--station", "--app", "a", "--sim-shift", "3"}, "--sim-* options need --simulate"},
  };
}

// A row's name: its number, then its arguments' letters and digits.
std::string RefusedName(const ::testing::TestParamInfo<RefusedCase>& row) {
  // Names within a suite must be unique, and the index sees to that: `--device ""` and `--device=`
  // both come down to the same letters, app_a_device.
  std::string name = "row" + std::to_string(row.index);
  // A separator that is owed but not yet written. It is paid only when another letter or digit
  // comes, so a run of punctuation gives one underscore and the name has none at its end. Row 10,
  // with --app, a, --timeout and 0.0001, becomes row10_app_a_timeout_0_0001.
  bool gap = true;
  for (const std::string& arg : row.param.args) {
    // At most 24 characters of an argument go into the name, which keeps a digest of 64 digits
    // from filling it. substr cuts at the end of a shorter argument, and an empty one gives no
    // characters.
    for (const char c : arg.substr(0, 24)) {
      // The ranges are written out because GoogleTest wants only ASCII letters, digits and
      // underscores here. isalnum would depend on the locale and must not be given a negative
      // char.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        if (gap) name += '_';
        name += c;
        gap = false;
      } else {
        gap = true;
      }
    }
    // The end of an argument separates as well, or "--app" and "a" would run together as appa.
    gap = true;
  }
  return name;
}

// Each refusal says what is wrong, in one line.
class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Runs once for each row of RefusedCases. A refusal must leave options empty, not merely set an
// error beside them, so that a caller cannot go on with a half-read command line.
TEST_P(Refused, WithWhatIsWrongInOneLine) {
  const RefusedCase& c = GetParam();
  SCOPED_TRACE(::testing::PrintToString(c.args));
  const ParseResult r = ParseCommandLine(c.args);
  EXPECT_FALSE(r.options);
  // A search, not a comparison: the row holds part of the text. On failure the whole error is
  // printed.
  EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
  // Several reasons still make one line: the row with three empty station settings expects them
  // joined by semicolons.
  EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

// A test's full name is put together from this prefix, the suite, the test and the row's name, as
// in ParseCommandLine/Refused.WithWhatIsWrongInOneLine/row0. Row 0 has no arguments, so its name
// is the bare number.
INSTANTIATE_TEST_SUITE_P(ParseCommandLine, Refused, ::testing::ValuesIn(RefusedCases()),
                         RefusedName);

// Per-board values and labels: where a value goes, where it comes from, and
// what each option needs of the others.
TEST(ParseCommandLine, PerBoardValuesAndLabels) {
  // A complete station command to build on. The log is part of it because --patch-counter is
  // refused without one, as the last table of this test shows.
  const std::vector<std::string> station = {"--station", "--app", "a", "--log", "l"};
  // Works on a fresh copy of the station's arguments, so the options of one call do not reach the
  // next.
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = station;
    args.insert(args.end(), more.begin(), more.end());
    return ParseCommandLine(args);
  };
  ParseResult r = with({"--patch-offset", "0x3F0", "--patch-values", "v.txt", "--patch-text",
                        "--patch-expect", "ffFF", "--labels", "required"});
  ASSERT_TRUE(r.options) << r.error;
  // The 0x prefix makes the offset hexadecimal: 0x3F0 is 1008.
  EXPECT_EQ(r.options->patchOffset, 0x3F0u);
  EXPECT_EQ(r.options->patchValues, "v.txt");
  EXPECT_TRUE(r.options->patchText);
  // Kept as typed, in mixed case. The digest of --expect-sha256 is treated differently and comes
  // back in lower case.
  EXPECT_EQ(r.options->patchExpect, "ffFF");
  EXPECT_EQ(r.options->labels, CliOptions::Labels::Required);
  r = with({"--patch-offset", "16", "--patch-counter", "0042:6"});
  ASSERT_TRUE(r.options) << r.error;
  // The argument is START:WIDTH. From 0042:6 the start is the number 42, its leading zeros gone,
  // and the width is 6 digits.
  EXPECT_EQ(r.options->patchCounter, 42u);
  EXPECT_EQ(r.options->patchCounterWidth, 6u);
  r = with({"--patch-offset", "16", "--patch-counter", "0042"});
  ASSERT_TRUE(r.options) << r.error;
  // With no width given, the digits of START are counted, zeros included: 0042 gives 4, although
  // its value needs only 2.
  EXPECT_EQ(r.options->patchCounterWidth, 4u) << "START's own digits";
  // The largest start this option takes, 2^32 - 1. The next number, 4294967296, is in the refused
  // table below.
  r = with({"--patch-offset", "16", "--patch-counter-le", "4294967295"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_TRUE(r.options->patchCounterLe);
  // Without any of them, nothing changes.
  r = ParseCommandLine(station);
  // r holds a new result by now, so nothing from the calls before can show through in these
  // checks.
  ASSERT_TRUE(r.options);
  EXPECT_FALSE(r.options->patchOffset);
  EXPECT_EQ(r.options->labels, CliOptions::Labels::None);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // These rows spell out how the options depend on one another. An offset needs a source of values
  // and a source needs an offset; there may be only one source; --patch-text goes with a values
  // file alone. The numbers sit just past a limit: 123 has three digits for a width of 2, 20 is
  // one more than the widest counter, and FFF is one and a half bytes.
  const std::vector<Case> refused = {
      {{"--patch-values", "v"}, "need --patch-offset N"},
      {{"--patch-offset", "1"}, "--patch-offset needs --patch-values FILE or --patch-counter"},
      {{"--patch-offset", "-1", "--patch-values", "v"}, "takes a byte offset"},
      {{"--patch-offset", "0xZ", "--patch-values", "v"}, "takes a byte offset"},
      {{"--patch-offset", "1", "--patch-values", "v", "--patch-counter", "1"},
       "give one of --patch-values and --patch-counter"},
      {{"--patch-offset", "1", "--patch-counter", "123:2"}, "at most WIDTH digits"},
      {{"--patch-offset", "1", "--patch-counter", "1:20"}, "(1 to 19)"},
      {{"--patch-offset", "1", "--patch-counter-le", "4294967296"}, "from 0 to 4294967295"},
      {{"--patch-offset", "1", "--patch-counter", "1", "--patch-counter-le", "1"},
       "give one of --patch-counter and --patch-counter-le"},
      {{"--patch-offset", "1", "--patch-values", "v", "--patch-expect", "FFF"}, "two a byte"},
      {{"--patch-text", "--patch-offset", "1", "--patch-counter", "1"},
       "--patch-text needs --patch-values"},
      {{"--patch-expect", "FF"}, "--patch-expect needs --patch-offset"},
      {{"--labels", "maybe"}, "--labels takes scan or required"},
      {{"--patch-offset", "1", "--patch-values", ""}, "needs a value, not an empty one"},
  };
  // Run behind the station's arguments, so that a missing --station or --log cannot be the reason
  // for the refusal.
  for (const Case& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    r = with(c.args);
    EXPECT_FALSE(r.options);
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
  }
  // Outside a station: one value for one device; the counter and labels need a station.
  EXPECT_TRUE(
      ParseCommandLine({"--app", "a", "--patch-offset", "1", "--patch-values", "v"}).options);
  // Passed to the parser as they stand, not through `with`, because here the station or its log is
  // what is missing. The last row has --station and is still refused, for want of --log.
  for (const Case& c : std::vector<Case>{
           {{"--app", "a", "--all", "--patch-offset", "1", "--patch-values", "v"},
            "write several with --station"},
           {{"--app", "a", "--patch-offset", "1", "--patch-counter", "1"},
            "it needs --station and --log"},
           {{"--app", "a", "--labels", "scan"}, "--labels needs --station"},
           {{"--station", "--app", "a", "--patch-offset", "1", "--patch-counter", "1"},
            "it needs --station and --log"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    r = ParseCommandLine(c.args);
    EXPECT_FALSE(r.options);
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
  }
}

// A second --serial that replaced the first could write the wrong board:
// every option, with a value or without, in either spelling, counts once.
TEST(ParseCommandLine, StationPortAndDigest) {
  // The digest is 63 times 'A' and an 'f', which makes the 64 hex digits the option asks for.
  const ParseResult r = ParseCommandLine({"--station", "--app", "a.bin", "--port", "1-3.2,1-4,1-3",
                                          "--expect-sha256=" + std::string(63, 'A') + "f",
                                          "--count", "5", "--log", "shift.jsonl"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_TRUE(r.options->station);
  EXPECT_EQ(r.options->target, TargetApp);
  // In the order given; a port that begins another's name is another port.
  EXPECT_EQ(r.options->ports, (std::vector<std::string>{"1-3.2", "1-4", "1-3"}));
  // Upper-case digits are accepted but stored in lower case, so the 63 'A' come back as 'a'.
  EXPECT_EQ(r.options->expectSha256, std::string(63, 'a') + "f");
  EXPECT_EQ(r.options->count, 5u);
  EXPECT_EQ(r.options->log, "shift.jsonl");

  // Only a comma separates ports. The other punctuation in this name, '#', '_' and '.', passes
  // through unchanged, and --info accepts it because it is a single port.
  const ParseResult info = ParseCommandLine({"--info", "--port", "Port_#0002.Hub_#0003"});
  ASSERT_TRUE(info.options) << info.error;
  EXPECT_EQ(info.options->ports, (std::vector<std::string>{"Port_#0002.Hub_#0003"}));
}

// Takes one long valid command and appends a second giving of one option at a time. The error must
// then name that option, whatever its spelling or value was.
TEST(ParseCommandLine, AnyOptionGivenTwiceIsRefusedByName) {
  struct Case {
    std::vector<std::string> twice;  // the second giving, after a valid command
    // The name as the error reports it: the long form, without a value. Both --wait and --wait=5
    // are reported as --wait.
    std::string name;
  };
  const std::vector<Case> cases = {
      {{"--serial", "B"}, "--serial"},
      {{"--device", "/dev/hidraw1"}, "--device"},
      {{"--timeout", "3"}, "--timeout"},
      {{"--wait"}, "--wait"},
      {{"--wait=5"}, "--wait"},
      {{"--json"}, "--json"},
      {{"--quiet"}, "--quiet"},
      {{"--simulate"}, "--simulate"},
      {{"--sim-version", "X"}, "--sim-version"},
      {{"--sim-reject", "length"}, "--sim-reject"},
      {{"--sim-capacity", "10"}, "--sim-capacity"},
      {{"--sim-unplug-after", "2"}, "--sim-unplug-after"},
      {{"--sim-silent-after", "2"}, "--sim-silent-after"},
      {{"--sim-noise"}, "--sim-noise"},
      {{"--sim-save=other.bin"}, "--sim-save"},
      {{"--sim-devices", "3"}, "--sim-devices"},
      {{"--sim-faulty", "1"}, "--sim-faulty"},
  };
  // Holds the first giving of the options in `cases`, so a new row there needs its option here as
  // well. -q right after --wait shows again that an option is not taken for the number, and
  // --sim-faulty 2 with --sim-devices 2 is the most that fits.
  const std::vector<std::string> first = {"--app",
                                          "a.bin",
                                          "--serial",
                                          "A",
                                          "--device",
                                          "/dev/hidraw0",
                                          "--timeout",
                                          "5",
                                          "--wait",
                                          "-q",
                                          "--json",
                                          "--simulate",
                                          "--sim-version",
                                          "V",
                                          "--sim-reject",
                                          "select",
                                          "--sim-capacity",
                                          "99",
                                          "--sim-unplug-after",
                                          "1",
                                          "--sim-silent-after",
                                          "1",
                                          "--sim-noise",
                                          "--sim-save",
                                          "s.bin",
                                          "--sim-devices",
                                          "2",
                                          "--sim-faulty",
                                          "2"};
  // Proves that the command is valid before anything is added, so the refusals below come from the
  // repetition alone.
  ASSERT_TRUE(ParseCommandLine(first).options) << ParseCommandLine(first).error;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.twice));
    // Copied anew for each case; otherwise the repeats would pile up and the error could name an
    // earlier one.
    std::vector<std::string> args = first;
    args.insert(args.end(), c.twice.begin(), c.twice.end());
    const ParseResult r = ParseCommandLine(args);
    EXPECT_FALSE(r.options);
    // The whole text is compared here, so the repetition has to be the only complaint.
    EXPECT_EQ(r.error, c.name + " is given twice: give each option once");
  }
  // -q and --quiet are one option; so are -v and --verbose.
  EXPECT_EQ(ParseCommandLine({"--app", "a", "-q", "--quiet"}).error,
            "--quiet is given twice: give each option once");
  // The long name is reported even where only the short one was typed.
  EXPECT_EQ(ParseCommandLine({"--app", "a", "-v", "-v"}).error,
            "--verbose is given twice: give each option once");
  // Has to be seen as a repetition, not as two modes at once: --list with --info gets the "go
  // alone" message instead.
  EXPECT_EQ(ParseCommandLine({"--list", "--list"}).error,
            "--list is given twice: give each option once");
}

}  // namespace
}  // namespace tzv::cli

namespace tzv::cli {
namespace {

// Covers a run recorded to a file and a run answered from a recording, then what these options
// need of the others and what they exclude.
TEST(ParseCommandLine, RecordAndReplay) {
  {
    const ParseResult r = ParseCommandLine({"--app", "a", "--record", "run.jsonl"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->record, "run.jsonl");
    // Zero stands for "no speed given". It cannot be confused with a speed the user chose, because
    // --replay-speed takes nothing below 0.01.
    EXPECT_EQ(r.options->replaySpeed, 0.0);
  }
  {
    const ParseResult r = ParseCommandLine({"--simulate", "--replay=run.jsonl", "--replay-speed",
                                            "0.5", "--info", "--record", "again"});
    // A replayed run may be recorded in turn, as long as the two options name different files; the
    // same name for both is refused below.
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->replay, "run.jsonl");
    // 0.5 has an exact binary form, so comparing the doubles for equality is sound. A value such
    // as 0.1 would rest on how both sides were rounded.
    EXPECT_EQ(r.options->replaySpeed, 0.5);
    EXPECT_EQ(r.options->record, "again");
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The messages are given in full. Repeating an option with the same value is still a repetition,
  // as --replay x and --replay=x show. A missing value and an empty one are told apart: only the
  // latter adds "not an empty one".
  const std::vector<Case> cases = {
      {{"--app", "a", "--record", "x", "--record", "y"},
       "--record is given twice: give each option once"},
      {{"--simulate", "--app", "a", "--replay", "x", "--replay=x"},
       "--replay is given twice: give each option once"},
      {{"--simulate", "--app", "a", "--replay", "x", "--replay-speed", "2", "--replay-speed", "2"},
       "--replay-speed is given twice: give each option once"},
      {{"--app", "a", "--record", ""}, "--record needs a value, not an empty one"},
      {{"--app", "a", "--record"}, "--record needs a value"},
      {{"--app", "a", "--replay", "x"},
       "--replay needs --simulate: the recording stands in for the device"},
      {{"--simulate", "--app", "a", "--replay", "x", "--sim-noise"},
       "--replay answers as recorded: drop the --sim-* options"},
      {{"--simulate", "--app", "a", "--replay-speed", "2"}, "--replay-speed needs --replay FILE"},
      {{"--simulate", "--app", "a", "--replay", "x", "--replay-speed", "0"},
       "--replay-speed takes a number from 0.01 to 1000000 (2: twice as fast), not '0'"},
      {{"--simulate", "--app", "a", "--replay", "x", "--replay-speed", "fast"},
       "--replay-speed takes a number from 0.01 to 1000000 (2: twice as fast), not 'fast'"},
      {{"--simulate", "--app", "a", "--replay", "x", "--record", "x"},
       "--record and --replay name the same file"},
      {{"--list", "--record", "x"},
       "--record records an update or --info; --list talks to no device"},
  };
  for (const Case& c : cases) {
    const ParseResult r = ParseCommandLine(c.args);
    EXPECT_FALSE(r.options) << c.message;
    // Equality, unlike the search in Refused: if a line breaks more than one rule, this also fixes
    // which message comes out.
    EXPECT_EQ(r.error, c.message);
  }
}

}  // namespace
}  // namespace tzv::cli
