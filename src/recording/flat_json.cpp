#include "recording/flat_json.h"

#include <cstdint>
#include <utility>

#include "protocol/byte_text.h"
#include "protocol/joined_text.h"

namespace tzv {
namespace {

using Json = nlohmann::json;

// The largest number a line may hold: 15 digits, far above any time or
// status a run records.
constexpr std::int64_t kMostMagnitude = 999'999'999'999'999;

// Takes the parser's events into one object, refusing nesting, fractions,
// numbers out of range and a name given twice as they come.
class FlatObjectHandler : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Value(nullptr); }
  bool boolean(bool value) override { return Value(value); }
  bool number_integer(number_integer_t value) override {
    if (value < -kMostMagnitude || value > kMostMagnitude) return Fail("a number too large");
    return Value(value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(kMostMagnitude)) return Fail("a number too large");
    return Value(static_cast<number_integer_t>(value));
  }
  bool number_float(number_float_t, const string_t& text) override {
    // A whole number too large for 64 bits comes here too.
    if (text.find_first_of(".eE") != string_t::npos)
      return Fail("numbers in a recording are whole numbers");
    return Fail("a number too large");
  }
  bool string(string_t& value) override { return Value(std::move(value)); }
  bool binary(binary_t&) override { return Fail("a value expected"); }
  bool start_object(std::size_t) override {
    if (depth_ > 0) return Nested();
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (object_.contains(name)) return Fail(Quoted(ShownInError(name)) + " given twice");
    key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    --depth_;
    closed_ = true;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return Fail("not a JSON object");
    return Nested();
  }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return Fail(ParseErrorText(e.what()));
  }

  Json TakeObject() { return std::move(object_); }
  const std::string& error() const { return error_; }

 private:
  bool Value(Json value) {
    if (depth_ == 0) return Fail("not a JSON object");
    object_[key_] = std::move(value);
    return true;
  }
  bool Nested() { return Fail("nested objects and arrays are not part of a recording"); }
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // The parser's message in the words of a recording's error lines.
  std::string ParseErrorText(std::string_view what) const {
    const auto has = [what](std::string_view part) {
      return what.find(part) != std::string_view::npos;
    };
    if (!started()) return "not a JSON object";
    if (closed_) return "text after the object";
    if (has("control character")) return "a control character inside a string";
    if (has("missing closing quote")) return "the line ends inside a string";
    if (has("surrogate")) return "a broken surrogate pair";
    if (has("'\\u' must be followed")) return "a \\u escape without four hex digits";
    if (has("after backslash")) return "an unknown escape in a string";
    if (has("UTF-8")) return "a byte that is not UTF-8 inside a string";
    if (has("; expected string literal")) return "a name expected";
    if (has("; expected ':'")) return "':' expected after " + Quoted(ShownInError(key_));
    if (has("; expected '}'")) return "',' or '}' expected";
    if (has("unexpected end of input")) return "the line ends where a value belongs";
    return "a value expected";
  }
  bool started() const { return depth_ > 0 || closed_; }

  Json object_ = Json::object();
  std::string key_;
  int depth_ = 0;
  bool closed_ = false;
  std::string error_;
};

}  // namespace

std::optional<Json> ParseFlatObject(std::string_view line, std::string& error) {
  FlatObjectHandler handler;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(line.begin(), line.end(), &handler);
  } catch (const nlohmann::json::exception&) {
    // The handler refuses before the library would throw; this is its last word.
    parsed = false;
  }
  if (!parsed) {
    error = handler.error().empty() ? "not a JSON object" : handler.error();
    return std::nullopt;
  }
  return handler.TakeObject();
}

std::string ShownInError(std::string_view text) {
  std::string shown = EscapeBytes(text.substr(0, 40), EscapedBytes::Controls, HexCase::Lower);
  if (text.size() > 40) shown += "...";
  return shown;
}

std::string Quoted(std::string_view text) {
  return Joined({"\"", text, "\""});
}

}  // namespace tzv
