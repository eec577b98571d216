// Hand-written value lines and how they read, in the syntax regedit accepts:
// checked against our reader, and against Wine's regedit where it is installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_key.h"

namespace tzv {

// A case is used by putting body right after the key's section line and looking up "v". The body
// may open or delete sections itself, so what counts is the value the key has at the end of the
// text.
struct SyntaxCase {
  const char* what;
  std::string body;              // value lines in the key's section
  // Empty means that no value may be found, whether its line cannot be read or it was deleted.
  std::optional<StoredValue> v;  // what the value named "v" reads as
  // Why Wine's reading is not compared, where it is not: a deliberate
  // difference, or one its export cannot show.
  const char* wineNote = nullptr;
};

// The program's key, as regedit names it in a file.
inline const std::string kProgramKey =
    "HKEY_CURRENT_USER\\Software\\Corvane\\Tarvik Zoriv Voredir V2";

// The braces pick the vector's iterator-range constructor, as iterators do not convert to bytes
// and so cannot form a list of elements. A char such as \xF6 becomes the byte 0xF6 even where char
// is signed. NULs are kept if they are within the view, so pass a literal with the s suffix.
inline std::vector<std::uint8_t> CaseBytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// The cases for the key named `key`.
inline std::vector<SyntaxCase> SyntaxCases(const std::string& key) {
  using namespace std::string_literals;
  // Many cases hold a second, different "v" or a broken line beside this one, so reading 0x408
  // shows which line won.
  const StoredValue dword408{TypeDword, {0x08, 0x04, 0, 0}};
  // The bodies are escaped twice: "C:\\\\new" here is C:\\new in the file and reads as C:\new.
  // After an unfinished hex value the next line that is neither blank nor a comment belongs to it,
  // even a section line. In that case the following "v"=dword:1 stays in the key's own section and
  // replaces 0x408. Cutting the key at its last backslash gives the key above it, whose deletion
  // takes this one along. Adding an x gives a sibling that merely starts with the same text, and
  // deleting that must change nothing.
  return {
      {"line breaks as escapes", "\"v\"=\"a\\nb\\rc\"\n",
       StoredValue{TypeString, CaseBytes("a\nb\rc\0"s)}},
      {"escaped backslash before n", "\"v\"=\"C:\\\\new\"\n",
       StoredValue{TypeString, CaseBytes("C:\\new\0"s)}},
      {"other backslashes stand for themselves", "\"v\"=\"C:\\x\\y\"\n",
       StoredValue{TypeString, CaseBytes("C:\\x\\y\0"s)},
       "regedit drops the backslash of an unknown escape"},
      {"escaped NUL is refused", "\"v\"=\"a\\0b\"\n", std::nullopt},
      {"escapes in the name", "\"\\\"v\\n\"=dword:1\n\"v\"=dword:00000408\n", dword408},
      {"comment after a dword", "\"v\"=dword:00000408 ; loader\n", dword408},
      {"comment right after a dword", "\"v\"=dword:00000408;loader\n", dword408},
      {"comment after a string", "\"v\"=\"/a.bin\"\t; chosen by hand\n",
       StoredValue{TypeString, CaseBytes("/a.bin\0"s)}},
      {"comment after hex data", "\"v\"=hex:01,02 ; two bytes\n", StoredValue{TypeBinary, {1, 2}}},
      {"comment after a deletion", "\"v\"=dword:00000408\n\"v\"=- ; gone\n", std::nullopt},
      {"text after a dword", "\"v\"=dword:00000408 x\n", std::nullopt},
      {"text after a string", "\"v\"=\"a\" b\n", std::nullopt},
      {"nine digits", "\"v\"=dword:000000408\n", std::nullopt},
      {"string data without a NUL gets one", "\"v\"=hex(1):41,42\n",
       StoredValue{TypeString, CaseBytes("AB\0"s)}},
      {"expand string without a NUL gets one", "\"v\"=hex(2):25,58,25\n",
       StoredValue{TypeExpandString, CaseBytes("%X%\0"s)}},
      {"list without a NUL gets one, only one", "\"v\"=hex(7):61,00,62\n",
       StoredValue{TypeMultiString, CaseBytes("a\0b\0"s)}},
      {"list ending in one NUL keeps it", "\"v\"=hex(7):61,00\n",
       StoredValue{TypeMultiString, CaseBytes("a\0"s)}},
      {"empty string data stays empty", "\"v\"=hex(1):\n", StoredValue{TypeString, {}},
       "regedit exports empty string data as \"\", which is one NUL"},
      {"binary gets no NUL", "\"v\"=hex:41,42\n", StoredValue{TypeBinary, {0x41, 0x42}}},
      {"comment line inside a continuation", "\"v\"=hex:01,02,\\\n; the third byte:\n  03\n",
       StoredValue{TypeBinary, {1, 2, 3}}},
      {"blank and comment lines inside a continuation",
       "\"v\"=hex:01,\\ ; more below\n\n   \n\t; still more\n  02,\\\n  03\n",
       StoredValue{TypeBinary, {1, 2, 3}}},
      {"trailing comma ends the data", "\"v\"=hex:01,02,\n", StoredValue{TypeBinary, {1, 2}}},
      {"backslash where no byte may follow", "\"v\"=hex:01,02\\\n  03\n", std::nullopt},
      {"text after the backslash", "\"v\"=hex:01,\\ 02\n", std::nullopt},
      {"the line after an unfinished value is part of it",
       "\"v\"=dword:00000408\n\"blob\"=hex:01,\\\n\"v\"=dword:00000409\n", dword408},
      {"section after an unfinished value is part of it",
       "\"v\"=dword:00000408\n\"blob\"=hex:01,\\\n\n[HKEY_CURRENT_USER\\Other]\n\"v\"=dword:1\n",
       StoredValue{TypeDword, {1, 0, 0, 0}}},
      {"double backslash ends no line", "\"blob\"=hex:01,\\\\\n\n\"v\"=dword:00000408\n", dword408},
      {"section name with a comment after it",
       "\n[HKEY_CURRENT_USER\\Other] ; theirs\n\"v\"=dword:1\n[" + key +
           "] ; ours\n\"v\"=dword:00000408\n",
       dword408},
      {"section name starting with a blank is none",
       "[ HKEY_CURRENT_USER\\Other]\n\"v\"=dword:00000408\n", dword408},
      {"the key deleted after the value", "\"v\"=dword:00000408\n[-" + key + "]\n", std::nullopt},
      {"a key above it deleted after the value",
       "\"v\"=dword:00000408\n[-" + key.substr(0, key.rfind('\\')) + "]\n", std::nullopt},
      {"the key deleted, then written again",
       "\"v\"=dword:1\n[-" + key + "]\n[" + key + "]\n\"v\"=dword:00000408\n", dword408},
      {"a key with a longer name deleted", "\"v\"=dword:00000408\n[-" + key + "x]\n", dword408},
      {"lone CR ends a line", "\"v\"=\"a\r\"v\"=dword:00000408\r", dword408},
  };
}

}  // namespace tzv
