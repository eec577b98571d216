/*
 * Turns the words of tzv-flash's command line into a filled CliOptions or one error message, and
 * builds the usage text. One table, Parser::Rows, drives both: Run splits each word into a name
 * and an inline value, finds its row and calls that row's setter, which may read further words and
 * stores the result. A setter that refuses leaves its message in error_ and returns false, which
 * ends the run at the first error. Rules between options wait for Finish, after the last word, so
 * the order in which options are typed does not matter to them.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <span>
#include <utility>

namespace tzv::cli {
namespace {

// The digit check comes first because strtoull alone would skip leading blanks, accept a sign
// ("-1" wraps to a huge number) and stop quietly at trailing text. Leading zeros are fine: "007"
// gives 7.
std::optional<std::uint64_t> ParseCount(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would look like an overflow here.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  // On overflow strtoull returns the largest value, which can also be typed; ERANGE is what tells
  // the two apart. 18446744073709551615 is accepted, one more is refused.
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// A decimal number of seconds, signed ("-1", "0.5"); nothing when it is no number.
std::optional<double> ParseSignedSeconds(const std::string& text) {
  // Where the digits must start: 1 after a leading minus, else 0. The rfind call with position 0
  // looks at the first character only.
  const std::size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
  // An empty text and a lone "-" both have a size equal to digits and are refused here. The
  // character set also keeps out forms strtod would take, such as "1e5", "0x10", "inf" and "nan",
  // as well as a second minus.
  if (text.size() == digits || text.find_first_not_of("0123456789.", digits) != std::string::npos)
    return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // Catches what the character set lets through: "1.2.3" stops strtod at the second point, "."
  // converts nothing, and a very long row of digits becomes infinite.
  if (end != text.c_str() + text.size() || !std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

// Lets Wait tell its optional number from the next option. A negative number counts as one, so
// "--wait -1" is refused by Seconds for its sign and not reported as an unknown option "-1".
bool LooksLikeNumber(const std::string& text) {
  return ParseSignedSeconds(text).has_value();
}

// Declared ahead because OptionRow's setter takes a Parser, while Parser's own functions use
// OptionRow.
class Parser;

// One of tzv-flash's options: how it is spelled, what it takes, what it sets
// and what --help says of it. The one list of them (Parser::Rows) is what the
// command line is read by and what --help's list of options is made from.
struct OptionRow {
  const char* name;       // "--app"
  // Compared by Find only when it is not null, and shown by the usage text in front of the long
  // name.
  const char* shortName;  // "-q", or null
  // What follows the name, as --help shows it ("IMAGE", "[SECONDS]"); null
  // for an option that takes no value ("--simulate=no" is an error, not a yes).
  const char* argument;
  // Sets what the option says: `name` as given, and its inline value
  // (--name=value), which it takes or leaves for the next word. False with
  // the parser's error set when it refuses.
  bool (*set)(Parser& parser, const std::string& name, std::optional<std::string>& inlineValue);
  // --help's text of it, lines separated by '\n'; null: not in the list.
  const char* help;
};

// Reads one command line, once: index_, seen_ and options_ are not reset, so a second line needs a
// new Parser. The setters share index_ with Run, and each one that takes a separate value moves it
// past that value.
class Parser {
 public:
  // Keeps a reference to the words and no copy, so the vector must outlive the Parser.
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  // Every option, in the order of --help's list.
  static std::span<const OptionRow> Rows();

  // Returns the filled options, or no options and a message. Options filled in before an error are
  // not handed out.
  ParseResult Run() {
    // Comes before the parsing so that a station's empty settings are reported together; read one
    // by one, the first empty one could end the run with a message that does not name the conf
    // key.
    if (std::optional<std::string> gaps = StationConfGaps()) return Refuse(std::move(*gaps));
    while (index_ < args_.size()) {
      // index_ moves on before the option is handled, so that Value and Wait find the following
      // word at index_.
      std::string arg = args_[index_++];
      if (arg == "--") {
        // Whatever follows is no option; tzv-flash takes no other arguments.
        if (index_ < args_.size()) return Refuse(Unexpected(args_[index_]));
        break;
      }
      std::optional<std::string> inlineValue;
      if (arg.rfind("--", 0) == 0) {
        const auto equals = arg.find('=');
        // Splits at the first '=' only: "--serial=a=b" is the option --serial with the value
        // "a=b". The value is copied out before arg is cut. A short option is not split, so "-q=1"
        // stays whole and ends as an unknown option.
        if (equals != std::string::npos) {
          inlineValue = arg.substr(equals + 1);
          arg.resize(equals);
        }
      }
      // Must come before the setter runs: the flags' setters ignore the inline value, so
      // "--all=no" would otherwise switch --all on.
      if (inlineValue && IsFlag(arg)) return Refuse(arg + " takes no value");
      // A second --serial or --device silently replacing the first could
      // write the wrong board: every option counts once.
      if (arg.size() > 1 && arg[0] == '-' && !seen_.insert(CanonicalName(arg)).second) {
        // The set holds canonical names, so "-q --quiet" is caught as --quiet given twice. Words
        // without a leading dash are not entered; Option refuses them.
        return Refuse(CanonicalName(arg) + " is given twice: give each option once");
      }
      // The setter reports failure by returning false; error_ has its message by then.
      if (!Option(arg, inlineValue)) return {std::nullopt, error_};
    }
    return Finish();
  }

 private:
  // Compares the whole name, so abbreviations are not recognised. The pointer leads into the
  // static table and stays valid; null means no such option.
  static const OptionRow* Find(const std::string& arg) {
    for (const OptionRow& row : Rows()) {
      if (arg == row.name || (row.shortName != nullptr && arg == row.shortName)) return &row;
    }
    return nullptr;
  }

  // Options that take no value: "--simulate=no" is an error, not a yes.
  static bool IsFlag(const std::string& arg) {
    // An unknown name gives false here, so "--foo=1" goes on to Option and is reported as unknown
    // instead of as taking no value.
    const OptionRow* row = Find(arg);
    return row != nullptr && row->argument == nullptr;
  }

  // The name an option is known by, whichever of its spellings was used.
  static std::string CanonicalName(const std::string& arg) {
    // An unknown option keeps its own spelling.
    const OptionRow* row = Find(arg);
    return row != nullptr ? row->name : arg;
  }

  static ParseResult Refuse(std::string message) { return {std::nullopt, std::move(message)}; }

  // A station run from its conf file (the systemd unit) passes each setting
  // as an option's value: an empty one is a setting left out, named by the
  // conf's own key so that the operator knows what to fill in. Every empty
  // one is named at once.
  std::optional<std::string> StationConfGaps() const {
    // Outside a station run an empty value is left to the option it belongs to.
    if (std::find(args_.begin(), args_.end(), "--station") == args_.end()) return std::nullopt;
    // The pairs are option and conf key. --app and --loader share the key IMAGE.
    static constexpr std::pair<const char*, const char*> kConfKeys[] = {
        {"--app", "IMAGE"},
        {"--loader", "IMAGE"},
        {"--expect-sha256", "SHA256"},
        {"--port", "PORTS"},
        {"--log", "LOG"}};
    std::string gaps;
    for (std::size_t i = 0; i < args_.size(); ++i) {
      for (const auto& [option, key] : kConfKeys) {
        // An empty value can come in two shapes, "--port=" as one word or "--port" followed by an
        // empty word; the index check keeps the second test from reading past the last word. With
        // "--station --port= --log ''" the result is "--port is empty: set PORTS in the station's
        // conf file; --log is empty: set LOG in the station's conf file".
        const std::string inlineEmpty = std::string(option) + '=';
        const bool empty = args_[i] == inlineEmpty ||
                           (args_[i] == option && i + 1 < args_.size() && args_[i + 1].empty());
        if (!empty) continue;
        if (!gaps.empty()) gaps += "; ";
        gaps += std::string(option) + " is empty: set " + key + " in the station's conf file";
      }
    }
    if (gaps.empty()) return std::nullopt;
    return gaps;
  }

  static std::string Unexpected(const std::string& arg) {
    return "unexpected argument '" + arg + "': give the image with --app or --loader";
  }

  // Returns false so that a setter can store its message and leave in one statement. Helpers that
  // return an optional call it and then return nothing, which their callers turn into false.
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // The value of `name`: inline (--name=value) or the next word. A next word
  // that is itself an option means the value was left out.
  std::optional<std::string> Value(const std::string& name,
                                   std::optional<std::string>& inlineValue) {
    // "--log=" yields an empty string and not a missing value, as does an empty next word; a
    // caller that cannot use an empty value has to refuse it itself.
    if (inlineValue) return std::exchange(inlineValue, std::nullopt);
    // Only words that start with two dashes and go on count as options here. "--timeout -1"
    // therefore passes -1 on, and Seconds can say what is wrong with it. A value that really
    // starts with "--" has to be given inline, as in "--log=--odd".
    if (index_ >= args_.size() || (args_[index_].rfind("--", 0) == 0 && args_[index_].size() > 2)) {
      Fail(name + " needs a value");
      return std::nullopt;
    }
    // Reading the value also consumes it, so Run goes on with the word after it.
    return args_[index_++];
  }

  // A count from 1 up to `most`.
  std::optional<std::uint32_t> Count(
      const std::string& name, std::optional<std::string>& inlineValue,
      std::uint64_t most = std::numeric_limits<std::uint32_t>::max()) {
    const std::optional<std::string> text = Value(name, inlineValue);
    if (!text) return std::nullopt;
    const std::optional<std::uint64_t> value = ParseCount(*text);
    // Zero is refused because several of the fields filled from here use 0 for "not given", which
    // Finish relies on.
    if (!value || *value == 0 || *value > most) {
      Fail(name + " takes a whole number from 1 to " + std::to_string(most) + ", not '" + *text +
           "'");
      return std::nullopt;
    }
    // Loses nothing as long as most fits 32 bits, as its default does; a caller that passes a
    // larger limit would break this.
    return static_cast<std::uint32_t>(*value);
  }

  // Seconds, whole or decimal (0.5), as milliseconds; above 0 or, with
  // `zeroAllowed`, from 0.
  std::optional<std::chrono::milliseconds> Seconds(const std::string& name, const std::string& text,
                                                   bool zeroAllowed) {
    // Reports its own errors through Fail. The name is used in the messages only.
    const std::optional<double> seconds = ParseSignedSeconds(text);
    if (!seconds) {
      Fail(name + " takes a number of seconds, not '" + text + "'");
      return std::nullopt;
    }
    // The check on the sign differs by caller: --wait accepts 0, --timeout does not.
    if (*seconds < 0 || (!zeroAllowed && *seconds <= 0)) {
      Fail(name + " must be " + (zeroAllowed ? "0 or more" : "more than 0") + " seconds, not " +
           text);
      return std::nullopt;
    }
    // The bound is checked before the conversion: 1e9 seconds are 1e12 milliseconds, well within
    // 64 bits, while a much larger number would not fit and llround's result would be unspecified.
    if (*seconds > 1e9) {
      Fail(name + ": " + text + " seconds is too long");
      return std::nullopt;
    }
    const auto ms =
        std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(*seconds * 1000)));
    // A small positive number can still round to nothing: 0.0004 seconds are 0.4 ms, which becomes
    // 0. Without this check, it would pass as a zero where zero is not allowed.
    if (!zeroAllowed && ms.count() == 0) {
      Fail(name + " must be at least 0.001 seconds, not " + text);
      return std::nullopt;
    }
    return ms;
  }

  // The target also records that an image option was given, which is how --app followed by
  // --loader is noticed; the names differ, so the check for repeated options does not see it.
  bool Image(UpdateTarget target, const std::string& name,
             std::optional<std::string>& inlineValue) {
    if (options_.target != TargetNone) return Fail("give one of --app and --loader, once");
    const std::optional<std::string> path = Value(name, inlineValue);
    if (!path) return false;
    options_.target = target;
    options_.image = *path;
    return true;
  }

  // Takes "select", "length" or "data:N", with N counted from 1. "data:3" sets the point to Data
  // and the chunk to 3; "data:" leaves an empty number, which ParseCount refuses.
  bool Reject(const std::string& text) {
    VirtualDeviceOptions& sim = options_.sim;
    if (text == "select") {
      sim.rejectAt = RejectPoint::Select;
    } else if (text == "length") {
      sim.rejectAt = RejectPoint::Length;
    } else if (text.rfind("data:", 0) == 0) {
      const std::optional<std::uint64_t> n = ParseCount(text.substr(5));
      // The upper limit is that of the 32-bit field the number is stored in.
      if (!n || *n == 0 || *n > std::numeric_limits<std::uint32_t>::max()) {
        return Fail("--sim-reject data:N takes a chunk number from 1, not '" + text + "'");
      }
      sim.rejectAt = RejectPoint::Data;
      sim.rejectDataChunk = static_cast<std::uint32_t>(*n);
    } else {
      return Fail("--sim-reject takes select, length or data:N, not '" + text + "'");
    }
    return true;
  }

  // Verbosity::Normal stands for "neither given", so only the other of the two levels is a
  // conflict.
  bool SetVerbosity(Verbosity verbosity) {
    if (options_.verbosity != Verbosity::Normal && options_.verbosity != verbosity)
      return Fail("-q and -v exclude each other");
    options_.verbosity = verbosity;
    return true;
  }

  // Serves --device and --serial; the name decides which field is filled.
  bool Choice(const std::string& arg, std::optional<std::string>& inlineValue) {
    const std::optional<std::string> value = Value(arg, inlineValue);
    if (!value) return false;
    // An unset shell variable must not mean "any device".
    if (value->empty()) return Fail(arg + " needs a value, not an empty one");
    (arg == "--device" ? options_.device : options_.serial) = *value;
    return true;
  }

  // A comma-separated list of USB ports, none of them empty, each once.
  bool Ports(const std::string& arg, std::optional<std::string>& inlineValue) {
    const std::optional<std::string> value = Value(arg, inlineValue);
    if (!value) return false;
    // An unset shell variable must not mean "any port".
    if (value->empty()) return Fail(arg + " needs a value, not an empty one");
    std::size_t start = 0;
    // Each pass cuts one port off the list: "1-2,1-3" gives "1-2", then "1-3". Ports found before
    // an error stay in options_, but the refusal drops them.
    while (true) {
      const std::size_t comma = value->find(',', start);
      // With no comma left, comma is npos and the length becomes huge; substr cuts it to the end
      // of the text, so the last port needs no case of its own. After a trailing comma, start
      // equals the size, which substr allows, and the empty port is refused.
      const std::string port = value->substr(start, comma - start);
      if (port.empty()) return Fail(arg + " takes ports separated by commas, not '" + *value + "'");
      // Named twice, it is most likely another port mistyped.
      if (std::find(options_.ports.begin(), options_.ports.end(), port) != options_.ports.end())
        return Fail(arg + " names the port '" + port + "' twice: give each port once");
      options_.ports.push_back(port);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return true;
  }

  // The digest is 32 bytes, hence 64 digits. Either case is accepted and stored in lower case, so
  // that one digest has one spelling.
  bool ExpectedDigest(const std::string& arg, std::optional<std::string>& inlineValue) {
    const std::optional<std::string> value = Value(arg, inlineValue);
    if (!value) return false;
    if (value->size() != 64 ||
        value->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return Fail(arg + " takes a SHA-256 digest of 64 hex digits, not '" + *value + "'");
    options_.expectSha256 = *value;
    // The cast matters to tolower, which is undefined for a negative char.
    for (char& c : options_.expectSha256)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
  }

  // --patch-offset (decimal, or hex after 0x), --patch-values,
  // --patch-counter, --patch-counter-le, --patch-expect and --labels.
  bool Patch(const std::string& arg, std::optional<std::string>& inlineValue) {
    // One setter for several options, told apart by name. The last branch does not test the name
    // and treats what is left as --labels, so another option sent here needs a branch of its own
    // before it.
    const std::optional<std::string> value = Value(arg, inlineValue);
    if (!value) return false;
    if (value->empty()) return Fail(arg + " needs a value, not an empty one");
    if (arg == "--patch-values") {
      options_.patchValues = *value;
    } else if (arg == "--patch-offset") {
      // Only the 0x prefix selects hex: "0x400" and "1024" are the same offset, and "010" is ten,
      // not octal.
      const bool hex = value->rfind("0x", 0) == 0 || value->rfind("0X", 0) == 0;
      const std::string digits = hex ? value->substr(2) : *value;
      errno = 0;
      char* end = nullptr;
      const unsigned long long offset = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
      // strtoull would take a sign or a leading space, and "-1" would wrap to a huge offset, so
      // these are looked for separately. The end pointer catches trailing text such as "12k", and
      // a bare "0x" leaves no digits.
      if (digits.empty() || digits.find_first_of("+- ") != std::string::npos ||
          end != digits.c_str() + digits.size() || errno == ERANGE)
        return Fail(arg + " takes a byte offset (1024 or 0x400), not '" + *value + "'");
      options_.patchOffset = offset;
    } else if (arg == "--patch-counter" || arg == "--patch-counter-le") {
      // Both spellings fill the same three fields, so the second would overwrite the first; their
      // names differ, and the check for repeated options lets the pair through.
      if (options_.patchCounter) return Fail("give one of --patch-counter and --patch-counter-le");
      const bool le = arg == "--patch-counter-le";
      // The little-endian form has no width, so no colon is looked for: "5:8" stays whole, is no
      // number and is refused.
      const std::size_t colon = le ? std::string::npos : value->find(':');
      const std::string start = value->substr(0, colon);
      const std::optional<std::uint64_t> number = ParseCount(start);
      // Without ":WIDTH" the width is the number of digits typed, leading zeros included: "0042"
      // starts at 42 with width 4, and "7:4" starts at 7 with the same width.
      std::optional<std::uint64_t> width = start.size();
      if (colon != std::string::npos) width = ParseCount(value->substr(colon + 1));
      // The value has to fit the four bytes it is written as.
      if (le && (!number || *number > 0xFFFFFFFFull))
        return Fail(arg + " takes a number from 0 to 4294967295, not '" + *value + "'");
      // The start's typed length is what must fit, so "1000:3" is refused. The limit of 19 is the
      // longest width whose every number fits 64 bits; a 20-digit number may not.
      if (!number || !width || *width == 0 || *width > 19 || start.size() > *width)
        return Fail(arg +
                    " takes START[:WIDTH], a number of at most WIDTH digits (1 to 19), not '" +
                    *value + "'");
      options_.patchCounter = *number;
      options_.patchCounterWidth = static_cast<std::uint32_t>(*width);
      options_.patchCounterLe = le;
    } else if (arg == "--patch-expect") {
      // Two digits make one byte, so an odd count would leave half a byte at the end.
      if (value->size() % 2 != 0 ||
          value->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return Fail(arg + " takes hex digits, two a byte (FFFFFFFF), not '" + *value + "'");
      options_.patchExpect = *value;
    } else if (*value == "scan" || *value == "required") {
      options_.labels = *value == "scan" ? CliOptions::Labels::Scan : CliOptions::Labels::Required;
    } else {
      return Fail("--labels takes scan or required, not '" + *value + "'");
    }
    return true;
  }

  // What the --patch-* and --labels options need of each other and of the run.
  std::optional<std::string> PatchGaps() const {
    // The first unmet rule gives the message, and later rules rely on earlier ones having passed.
    // Nothing returned means that no rule is broken.
    const CliOptions& o = options_;
    // True when either source of per-board values was given, a file or a counter.
    const bool values = !o.patchValues.empty() || o.patchCounter.has_value();
    if (!o.patchValues.empty() && o.patchCounter)
      return "give one of --patch-values and --patch-counter";
    if (values && !o.patchOffset) return "--patch-values and --patch-counter need --patch-offset N";
    if (o.patchOffset && !values)
      return "--patch-offset needs --patch-values FILE or --patch-counter START";
    if (o.patchText && o.patchValues.empty()) return "--patch-text needs --patch-values FILE";
    if (!o.patchExpect.empty() && !o.patchOffset) return "--patch-expect needs --patch-offset N";
    if (o.patchCounter && (!o.station || o.log.empty()))
      return "--patch-counter keeps its state beside the log: it needs --station and --log";
    if (o.labels != CliOptions::Labels::None && !o.station) return "--labels needs --station";
    if (values && o.mode != Mode::Flash) return "--list and --info write no value";
    // A counter without --station has already been refused above, so values without a station can
    // only come from a file here.
    if (values && !o.station && o.all)
      return "--patch-values gives one board one value: write several with --station";
    return std::nullopt;
  }

  // The inline value arrives as a copy, which a setter may empty without touching Run's own.
  bool Option(const std::string& arg, std::optional<std::string> inlineValue) {
    // Noted for Finish, which checks it against --simulate and --replay. The trailing dash in the
    // prefix matters: "--simulate" itself does not count.
    simOption_ = simOption_ || arg.rfind("--sim-", 0) == 0;
    if (const OptionRow* row = Find(arg)) return row->set(*this, arg, inlineValue);
    // A word without a leading dash, an empty word and a lone "-" are reported as stray arguments,
    // the rest as unknown options.
    if (arg.empty() || arg[0] != '-' || arg == "-") return Fail(Unexpected(arg));
    return Fail("unknown option " + arg);
  }

  // Count refuses 0, so Finish can read a count of 0 as "--count was not given".
  bool StationCount(const std::string& arg, std::optional<std::string>& inlineValue) {
    const std::optional<std::uint32_t> n = Count(arg, inlineValue);
    if (!n) return false;
    options_.count = *n;
    return true;
  }

  bool Log(const std::string& arg, std::optional<std::string>& inlineValue) {
    const std::optional<std::string> value = Value(arg, inlineValue);
    if (!value) return false;
    // An unset shell variable must not mean "keep no record".
    if (value->empty()) return Fail(arg + " needs a value, not an empty one");
    options_.log = *value;
    return true;
  }

  bool Wait(const std::string& arg, std::optional<std::string>& inlineValue) {
    // Set before any number is read: --wait alone means waiting with an empty limit, which stands
    // for no limit.
    options_.wait.emplace();
    // The number is optional: take the next word only when it is one.
    std::optional<std::string> text = inlineValue;
    // "--wait 5" takes the 5, while "--wait --app x" leaves --app for Run. An inline value is not
    // tested this way, so "--wait=abc" is refused by Seconds.
    if (!text && index_ < args_.size() && LooksLikeNumber(args_[index_])) text = args_[index_++];
    if (!text) return true;
    options_.wait->limit = Seconds(arg, *text, true);
    // An empty limit means "no limit" to the reader of the options, but at this point it can only
    // mean that Seconds refused the number.
    return options_.wait->limit.has_value();
  }

  // Zero is refused, also when a tiny number rounds to it.
  bool Timeout(const std::string& arg, std::optional<std::string>& inlineValue) {
    const std::optional<std::string> value = Value(arg, inlineValue);
    if (!value) return false;
    const std::optional<std::chrono::milliseconds> timeout = Seconds(arg, *value, false);
    if (!timeout) return false;
    options_.timeout = *timeout;
    return true;
  }

  // --sim-version, --sim-reject, --sim-capacity, --sim-save and
  // --sim-serial-prefix.
  bool SimText(const std::string& arg, std::optional<std::string>& inlineValue) {
    // Shared by five options. The version text may be empty, while the serial prefix and the save
    // name may not.
    const std::optional<std::string> value = Value(arg, inlineValue);
    if (!value) return false;
    if (arg == "--sim-version") options_.sim.versionText = *value;
    if (arg == "--sim-serial-prefix") {
      // The serial names the board's --sim-save file: plain characters only.
      if (value->empty() || value->size() > 16 ||
          value->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                   "0123456789-_") != std::string::npos)
        return Fail(arg + " takes up to 16 letters, digits, '-' and '_', not '" + *value + "'");
      options_.simSerialPrefix = *value;
    }
    if (arg == "--sim-save") {
      // An unset shell variable must not mean "save nothing" in a run that succeeds.
      if (value->empty()) return Fail(arg + " needs a value, not an empty one");
      options_.simSave = *value;
    }
    if (arg == "--sim-reject") return Reject(*value);
    if (arg == "--sim-capacity") {
      // Unlike the numbers read through Count, 0 is accepted here and the full 64-bit range is
      // allowed.
      const std::optional<std::uint64_t> bytes = ParseCount(*value);
      if (!bytes) return Fail("--sim-capacity takes a number of bytes, not '" + *value + "'");
      options_.sim.capacity = *bytes;
    }
    return true;
  }

  // --sim-unplug-after and --sim-silent-after.
  bool ChunkCount(const std::string& arg, std::optional<std::string>& inlineValue) {
    // The chunk number counts from 1. Both targets are optional fields, so an option left out
    // stays empty instead of becoming chunk 0.
    const std::optional<std::uint32_t> n = Count(arg, inlineValue);
    if (!n) return false;
    (arg == "--sim-unplug-after" ? options_.sim.unplugAfterChunk : options_.sim.silentAfterChunk) =
        n;
    return true;
  }

  // --sim-shift, --sim-ports, --sim-swap and --sim-delay.
  bool ShiftCount(const std::string& arg, std::optional<std::string>& inlineValue) {
    // The upper limit depends on the option: --sim-ports has that of the device count, --sim-delay
    // 10,000 milliseconds (10 seconds), and --sim-shift and --sim-swap share the shift's. Whether
    // a swapped board exists in this shift can only be checked in Finish, once both numbers are
    // known.
    const std::optional<std::uint32_t> n = Count(arg, inlineValue,
                                                 arg == "--sim-ports"   ? kMaxSimDevices
                                                 : arg == "--sim-delay" ? 10'000
                                                                        : kMaxSimShift);
    if (!n) return false;
    if (arg == "--sim-shift") options_.simShift = *n;
    if (arg == "--sim-ports") options_.simPorts = *n;
    if (arg == "--sim-swap") options_.simSwap = *n;
    if (arg == "--sim-delay") options_.sim.replyDelay = std::chrono::milliseconds(*n);
    return true;
  }

  // --sim-devices and --sim-faulty.
  bool DeviceCount(const std::string& arg, std::optional<std::string>& inlineValue) {
    // Checks the range only; Finish compares --sim-faulty with the number of devices or boards, as
    // either option may come first.
    const std::optional<std::uint32_t> n = Count(arg, inlineValue, kMaxSimDevices);
    if (!n) return false;
    (arg == "--sim-devices" ? options_.simDevices : options_.simFaulty) = *n;
    return true;
  }

  // --record, --replay and --replay-speed (each once, as every option).
  bool Recording(const std::string& arg, std::optional<std::string>& inlineValue) {
    const std::optional<std::string> value = Value(arg, inlineValue);
    if (!value) return false;
    // An unset shell variable must not mean "record nowhere" or "replay nothing".
    if (value->empty()) return Fail(arg + " needs a value, not an empty one");
    if (arg == "--record") {
      options_.record = *value;
    } else if (arg == "--replay") {
      options_.replay = *value;
    } else {
      // Reuses the seconds parser as a plain decimal parser. Finish reads a speed of 0 as "not
      // given", so the lower bound has to stay above 0.
      const std::optional<double> speed = ParseSignedSeconds(*value);
      if (!speed || *speed < kMinReplaySpeed || *speed > kMaxReplaySpeed)
        return Fail("--replay-speed takes a number from 0.01 to 1000000 (2: twice as fast), not '" +
                    *value + "'");
      options_.replaySpeed = *speed;
    }
    return true;
  }

  // modeGiven_ tells a mode that was chosen from the field's initial value; without it the first
  // mode option would already differ from that value and be refused.
  bool SetMode(cli::Mode mode) {
    if (modeGiven_ && options_.mode != mode)
      return Fail("--list, --info, --help and --version go alone");
    modeGiven_ = true;
    options_.mode = mode;
    return true;
  }

  // Checks how the options fit together and returns the options or the first broken rule's
  // message. Later checks lean on earlier ones, so moving one can change which message is given.
  ParseResult Finish() {
    // Counts the raw words, so "--json --version" is refused as well as "--version --json".
    if (options_.mode == Mode::Help || options_.mode == Mode::Version) {
      // One rule for both: what else was given would be silently dropped.
      if (args_.size() != 1) return Refuse("--help and --version go alone: give no other option");
      return {options_, {}};
    }
    if (simOption_ && !options_.simulate) return Refuse("--sim-* options need --simulate");
    if (!options_.replay.empty() && !options_.simulate)
      return Refuse("--replay needs --simulate: the recording stands in for the device");
    // simOption_ covers the --sim-* options only, so --simulate, which a replay needs, does not
    // trip this.
    if (!options_.replay.empty() && simOption_)
      return Refuse("--replay answers as recorded: drop the --sim-* options");
    if (options_.replaySpeed != 0 && options_.replay.empty())
      return Refuse("--replay-speed needs --replay FILE");
    if (!options_.record.empty() && options_.record == options_.replay)
      return Refuse("--record and --replay name the same file");
    if (!options_.record.empty() && options_.mode == Mode::List)
      return Refuse("--record records an update or --info; --list talks to no device");
    // A shift, port or swap number of 0 means that its option was not given, since Count does not
    // let a typed 0 through.
    if (options_.simShift == 0 && (options_.simPorts != 0 || options_.simSwap != 0))
      return Refuse("--sim-ports and --sim-swap need --sim-shift");
    if (options_.simShift == 0 && !options_.simSerialPrefix.empty())
      return Refuse("--sim-serial-prefix names the boards of a --sim-shift");
    if (options_.simShift != 0 && !options_.station)
      return Refuse("--sim-shift is a shift of boards for --station");
    // In a shift, --sim-faulty counts the shift's boards; without one, it counts the devices of
    // --sim-devices.
    if (options_.simShift != 0) {
      if (options_.simFaulty > options_.simShift)
        return Refuse("--sim-faulty " + std::to_string(options_.simFaulty) +
                      " names no board of --sim-shift");
      if (options_.simSwap > options_.simShift)
        return Refuse("--sim-swap " + std::to_string(options_.simSwap) +
                      " names no board of --sim-shift");
    } else if (options_.simFaulty != 0 && options_.simFaulty > std::max(options_.simDevices, 1u)) {
      return Refuse("--sim-faulty " + std::to_string(options_.simFaulty) +
                    " names no device of --sim-devices");
    }
    if (options_.all && (!options_.device.empty() || !options_.serial.empty()))
      return Refuse("--all writes every device: drop --device and --serial");
    if (!options_.ports.empty() && (!options_.device.empty() || !options_.serial.empty()))
      return Refuse("--port chooses by port: drop --device and --serial");
    // The two branches mirror each other: what a station cannot be combined with, and what makes
    // sense for a station only.
    if (options_.station) {
      if (options_.mode != Mode::Flash) return Refuse("--station goes without --list and --info");
      if (options_.all || !options_.device.empty() || !options_.serial.empty())
        return Refuse(
            "--station writes every board plugged in: drop --device, --serial and --all "
            "(--port limits it to some ports)");
      if (options_.wait) return Refuse("--station waits for boards itself: drop --wait");
      if (!options_.record.empty() || !options_.replay.empty())
        return Refuse("--station records its results with --log: drop --record and --replay");
      if (!options_.simSave.empty() && options_.simShift == 0)
        return Refuse(
            "--sim-save with --station saves a --sim-shift's boards: give --sim-shift N or drop "
            "--sim-save");
    } else {
      if (options_.count != 0) return Refuse("--count needs --station");
      if (!options_.log.empty()) return Refuse("--log needs --station");
    }
    if (options_.mode == Mode::Info && options_.ports.size() > 1)
      return Refuse("--info asks one device: give one port");
    // Runs for --list and --info too, before they return below, so value options given with them
    // are refused and not ignored.
    if (std::optional<std::string> gaps = PatchGaps()) return Refuse(std::move(*gaps));

    if (options_.mode == Mode::List || options_.mode == Mode::Info) {
      if (options_.target != TargetNone || !options_.expectSha256.empty())
        return Refuse(std::string(options_.mode == Mode::List ? "--list" : "--info") +
                      " writes nothing: drop --app/--loader and --expect-sha256");
      return {options_, {}};
    }
    // Last, because only a run that writes needs an image; the other modes have returned by now.
    if (options_.target == TargetNone) return Refuse("give --app IMAGE or --loader IMAGE");
    return {options_, {}};
  }

  const std::vector<std::string>& args_;
  // The next word not yet read; it may equal the size of args_ when none is left.
  std::size_t index_ = 0;
  CliOptions options_;
  // Whether one of the mode options has been seen.
  bool modeGiven_ = false;
  bool simOption_ = false;
  std::set<std::string> seen_;  // the options given so far
  // The message of the last Fail; it has a meaning only after a setter returned false.
  std::string error_;
};

// Defined outside the class, after its members, but still a member itself, which is what lets the
// lambdas reach Parser's private functions and options_.
std::span<const OptionRow> Parser::Rows() {
  using Inline = std::optional<std::string>;
  using Name = const std::string&;
  // Static, so the span handed out and the row pointers from Find stay valid. The lambdas capture
  // nothing, as they must to convert to plain function pointers. In the flag rows, "return
  // p.options_.all = true" both sets the field and returns true for success. A row's argument text
  // decides whether an inline value is allowed, so null belongs only to options that take none.
  static const OptionRow kRows[] = {
      {"--app", nullptr, "IMAGE",
       [](Parser& p, Name n, Inline& v) { return p.Image(TargetApp, n, v); },
       "write an application image (a regular file)"},
      {"--loader", nullptr, "IMAGE",
       [](Parser& p, Name n, Inline& v) { return p.Image(TargetLoader, n, v); },
       "write a boot loader image (a regular file)"},
      {"--device", nullptr, "PATH", [](Parser& p, Name n, Inline& v) { return p.Choice(n, v); },
       "use this device node only (links and relative paths are resolved)"},
      {"--serial", nullptr, "S", [](Parser& p, Name n, Inline& v) { return p.Choice(n, v); },
       "use the device with this USB serial number only"},
      {"--all", nullptr, nullptr, [](Parser& p, Name, Inline&) { return p.options_.all = true; },
       "write every matching device at once"},
      {"--port", nullptr, "LOC[,LOC...]",
       [](Parser& p, Name n, Inline& v) { return p.Ports(n, v); },
       "use the devices on these USB ports only (as --list shows them)"},
      {"--expect-sha256", nullptr, "HEX",
       [](Parser& p, Name n, Inline& v) { return p.ExpectedDigest(n, v); },
       "refuse the image unless its SHA-256 is HEX; nothing is sent"},
      {"--station", nullptr, nullptr,
       [](Parser& p, Name, Inline&) { return p.options_.station = true; },
       "write each board as it is plugged in, once, until Ctrl+C;\n"
       "boards present at the start are named, not written"},
      {"--count", nullptr, "N", [](Parser& p, Name n, Inline& v) { return p.StationCount(n, v); },
       "with --station: end once N boards have passed; the boards\n"
       "being written then are finished (and may pass beyond N)"},
      {"--log", nullptr, "FILE", [](Parser& p, Name n, Inline& v) { return p.Log(n, v); },
       "with --station: append one JSON line per attempt to FILE"},
      {"--labels", nullptr, "scan|required",
       [](Parser& p, Name n, Inline& v) { return p.Patch(n, v); },
       "with --station: read labels from standard input, one a line\n"
       "(a barcode reader), each bound to the next board, or with\n"
       "\"@PORT LABEL\" to the board on PORT; required: a board is\n"
       "written only once its label is scanned"},
      {"--patch-offset", nullptr, "N", [](Parser& p, Name n, Inline& v) { return p.Patch(n, v); },
       "put each board's own value at byte N (or 0xN) of the image"},
      {"--patch-values", nullptr, "FILE",
       [](Parser& p, Name n, Inline& v) { return p.Patch(n, v); },
       "the values, one a line, as hex digits (two a byte), every\n"
       "line of one length; each goes to one board only, marked\n"
       "taken in FILE.used before the board is written"},
      {"--patch-text", nullptr, nullptr,
       [](Parser& p, Name, Inline&) { return p.options_.patchText = true; },
       "with --patch-values: each line's own bytes instead of hex"},
      {"--patch-counter", nullptr, "START[:WIDTH]",
       [](Parser& p, Name n, Inline& v) { return p.Patch(n, v); },
       "the values are START, START+1, ... as WIDTH decimal digits\n"
       "(default: START's digits); its state is LOG.counter"},
      {"--patch-counter-le", nullptr, "START",
       [](Parser& p, Name n, Inline& v) { return p.Patch(n, v); },
       "the same as a little-endian 32-bit number"},
      {"--patch-expect", nullptr, "HEX", [](Parser& p, Name n, Inline& v) { return p.Patch(n, v); },
       "refuse to start unless the image holds HEX at the offset"},
      {"--wait", nullptr, "[SECONDS]", [](Parser& p, Name n, Inline& v) { return p.Wait(n, v); },
       "wait for the device to be plugged in (without a number: without end)"},
      {"--timeout", nullptr, "SECONDS",
       [](Parser& p, Name n, Inline& v) { return p.Timeout(n, v); },
       "how long to wait for each reply of the device (default 10)"},
      {"--list", nullptr, nullptr, [](Parser& p, Name, Inline&) { return p.SetMode(Mode::List); },
       "list the matching devices: path, vendor:product, version, serial, port"},
      {"--info", nullptr, nullptr, [](Parser& p, Name, Inline&) { return p.SetMode(Mode::Info); },
       "ask the device for its boot loader's version; writes nothing"},
      // --help and --version have the usage's lines of their own.
      {"--help", "-h", nullptr, [](Parser& p, Name, Inline&) { return p.SetMode(Mode::Help); },
       nullptr},
      {"--version", nullptr, nullptr,
       [](Parser& p, Name, Inline&) { return p.SetMode(Mode::Version); }, nullptr},
      {"--json", nullptr, nullptr, [](Parser& p, Name, Inline&) { return p.options_.json = true; },
       "JSON Lines on standard output, one object per event"},
      {"--quiet", "-q", nullptr,
       [](Parser& p, Name, Inline&) { return p.SetVerbosity(Verbosity::Quiet); },
       "print only the outcome"},
      {"--verbose", "-v", nullptr,
       [](Parser& p, Name, Inline&) { return p.SetVerbosity(Verbosity::Verbose); },
       "also every report to and from the device, in hex, on standard error"},
      {"--simulate", nullptr, nullptr,
       [](Parser& p, Name, Inline&) { return p.options_.simulate = true; },
       "talk to a virtual device instead of the real one"},
      {"--sim-version", nullptr, "TEXT",
       [](Parser& p, Name n, Inline& v) { return p.SimText(n, v); },
       "the virtual device's version text"},
      {"--sim-reject", nullptr, "WHERE",
       [](Parser& p, Name n, Inline& v) { return p.SimText(n, v); },
       "refuse the target selector, the length, or the N-th data chunk"},
      {"--sim-capacity", nullptr, "BYTES",
       [](Parser& p, Name n, Inline& v) { return p.SimText(n, v); },
       "refuse images longer than this (default 16777216)"},
      {"--sim-unplug-after", nullptr, "N",
       [](Parser& p, Name n, Inline& v) { return p.ChunkCount(n, v); },
       "unplug after the N-th data chunk"},
      {"--sim-silent-after", nullptr, "N",
       [](Parser& p, Name n, Inline& v) { return p.ChunkCount(n, v); },
       "stop answering after the N-th data chunk"},
      {"--sim-noise", nullptr, nullptr,
       [](Parser& p, Name, Inline&) { return p.options_.sim.noise = true; },
       "send malformed reports before every reply"},
      {"--sim-save", nullptr, "FILE", [](Parser& p, Name n, Inline& v) { return p.SimText(n, v); },
       "write what the virtual device that was written received, padded\n"
       "to whole blocks (with --all: FILE.SERIAL for each device;\n"
       "with --station --sim-shift: FILE is a folder, FILE/SERIAL.bin)"},
      {"--sim-devices", nullptr, "N",
       [](Parser& p, Name n, Inline& v) { return p.DeviceCount(n, v); },
       "N virtual devices, serials SIM0001, SIM0002, ..."},
      {"--sim-faulty", nullptr, "K",
       [](Parser& p, Name n, Inline& v) { return p.DeviceCount(n, v); },
       "the --sim-* faults apply to the K-th virtual device only\n"
       "(with --sim-shift: to the K-th board's first plug)"},
      {"--sim-delay", nullptr, "MS",
       [](Parser& p, Name n, Inline& v) { return p.ShiftCount(n, v); },
       "every reply of a virtual device comes MS milliseconds late"},
      {"--sim-shift", nullptr, "N", [](Parser& p, Name n, Inline& v) { return p.ShiftCount(n, v); },
       "with --station: N virtual boards arrive one after another, each\n"
       "pulled out once written; with --sim-devices K, K more are there\n"
       "at the start"},
      {"--sim-ports", nullptr, "P", [](Parser& p, Name n, Inline& v) { return p.ShiftCount(n, v); },
       "the shift's boards arrive on P ports at once (default 1)"},
      {"--sim-swap", nullptr, "K", [](Parser& p, Name n, Inline& v) { return p.ShiftCount(n, v); },
       "the shift's K-th board is swapped for another as it is opened"},
      {"--sim-serial-prefix", nullptr, "P",
       [](Parser& p, Name n, Inline& v) { return p.SimText(n, v); },
       "the shift's boards' serials are P00001, P00002, ... (default SIM-S)"},
      {"--record", nullptr, "FILE", [](Parser& p, Name n, Inline& v) { return p.Recording(n, v); },
       "also write the conversation with the device to FILE (JSON Lines)"},
      {"--replay", nullptr, "FILE", [](Parser& p, Name n, Inline& v) { return p.Recording(n, v); },
       "with --simulate: the virtual device answers as recorded in FILE;\n"
       "a run that departs from it ends with exit 1 (replay-diverged)"},
      {"--replay-speed", nullptr, "X",
       [](Parser& p, Name n, Inline& v) { return p.Recording(n, v); },
       "the recorded delays, X times as fast (default: no delays)"},
  };
  return kRows;
}

// One entry of --help's list: how the option is spelled, then its text from
// the 24th column, on a line of its own when the spelling reaches that far;
// each further line of the text starts there too.
void AddOptionHelp(std::string& text, const std::string& spelled, const std::string& help) {
  // Counted from 0, so 23 characters of spelling and padding put the text in the 24th column.
  constexpr std::size_t kTextColumn = 23;
  const std::string indent(kTextColumn, ' ');
  std::string entry = "  " + spelled;
  // "--app IMAGE" takes 13 characters with its indent and is padded by 10. "--sim-serial-prefix P"
  // takes exactly 23, which would leave no gap before the text, so it goes the other way and the
  // text starts on the next line.
  if (entry.size() < kTextColumn) {
    entry.resize(kTextColumn, ' ');
  } else {
    entry += "\n" + indent;
  }
  for (const char c : help) {
    entry += c;
    // The indent follows the line break, so a help text should not end in '\n': that would leave a
    // line of blanks.
    if (c == '\n') entry += indent;
  }
  text += entry + "\n";
}

}  // namespace

// The words must not include the program's name, since Run reads from the first one on. The Parser
// lives only for this call, and the result is returned by value.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  return Parser(args).Run();
}

std::string UsageText() {
  // The synopsis is written by hand, unlike the list of options below it: a new row in
  // Parser::Rows appears in the list by itself but has to be added here.
  std::string text = R"(Usage:
  tzv-flash (--app IMAGE | --loader IMAGE) [--device PATH] [--wait [SECONDS]] [--timeout SECONDS]
  tzv-flash --station (--app IMAGE | --loader IMAGE) [--count N] [--log FILE]
                     [--labels scan|required]
  tzv-flash --list | --info
  tzv-flash --help | --version
choice and output: [--device PATH | --serial S | --all] [--port LOC[,LOC...]]
                   [--expect-sha256 HEX] [--json] [-q | -v]
per-board values: --patch-offset N (--patch-values FILE [--patch-text] |
                  --patch-counter START[:WIDTH] | --patch-counter-le START)
                  [--patch-expect HEX]
simulation: --simulate [--sim-version TEXT] [--sim-reject select|length|data:N]
            [--sim-capacity BYTES] [--sim-unplug-after N] [--sim-silent-after N]
            [--sim-noise] [--sim-save FILE] [--sim-devices N] [--sim-faulty K]
            [--sim-delay MS]; with --station: [--sim-shift N] [--sim-ports P] [--sim-swap K]
            [--sim-serial-prefix P]
recording: [--record FILE] ; --simulate --replay FILE [--replay-speed X]

Writes a firmware image into the device (USB HID 8865:8856, version 0200).

)";
  for (const OptionRow& row : Parser::Rows()) {
    // --help and --version have no help text in the table and are skipped.
    if (row.help == nullptr) continue;
    // Gives "-q, --quiet" for an option with a short name and "--app IMAGE" for one with an
    // argument.
    std::string spelled = row.shortName != nullptr ? std::string(row.shortName) + ", " : "";
    spelled += row.name;
    if (row.argument != nullptr) spelled += std::string(" ") + row.argument;
    AddOptionHelp(text, spelled, row.help);
  }
  // Run handles "--" before it looks up any row, so it is not in the table and gets its entry
  // here.
  AddOptionHelp(text, "--", "ends the options");
  return text + R"(
When several devices match and neither --device, --serial nor --all chooses,
nothing is written. Any option given twice is a usage error.
Log lines go to standard output; a progress bar goes to standard error on a terminal.

Exit status:
  0  written (with --all: every device); --list, --info, --help, --version done
  1  the update failed after the device saw a command (rejected, device lost or
     silent, failed write, interrupted, a replay that departed from its
     recording); --list, --info, --help, --version:
     standard output could not be written
  2  usage error, an image that cannot be used, or an interrupt while the
     image was still being read (nothing was sent)
  3  no device found (or the one chosen is another board now)
  4  several devices match and nothing chose one, or the device is in use
With --all, the highest status of any device.
--station: 0 when every board's last attempt passed (or none was written), 1 when
  one failed or was interrupted, 2 a usage error or the image or the log refused
  at the start, 3 the system's HID services cannot be reached, 5 a record could
  not be written to the log (the station stopped; the board written then is
  "not-recorded": set it apart and write it again).
)";
}

}  // namespace tzv::cli
