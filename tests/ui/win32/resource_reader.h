// Reads the resources of a program file as the system stores them: extended
// dialog templates, menus and the version block.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tzv {

// A name or an ordinal, as templates hold class names, titles and menus.
struct NameOrOrdinal {
  std::optional<std::uint16_t> ordinal;
  std::string name;  // when there is no ordinal (ASCII texts only)
};

struct TemplateControl {
  std::uint32_t helpId = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int id = 0;
  NameOrOrdinal windowClass;
  NameOrOrdinal title;
  std::uint16_t extraBytes = 0;
};

struct ExtendedTemplate {
  std::uint16_t version = 0;
  std::uint16_t signature = 0;
  std::uint32_t helpId = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  NameOrOrdinal menu;
  NameOrOrdinal windowClass;
  std::string caption;
  int pointSize = 0;
  int weight = 0;
  int italic = 0;
  int charset = 0;
  std::string fontFace;
  std::vector<TemplateControl> controls;
};

// The bytes of a resource of `module` in `language`; nothing when missing.
std::optional<std::vector<std::uint8_t>> ResourceBytes(HMODULE module, LPCSTR type, int id,
                                                       WORD language);

// Nothing when the bytes are no DLGTEMPLATEEX.
std::optional<ExtendedTemplate> ParseExtendedTemplate(const std::vector<std::uint8_t>& bytes);

struct MenuItem {
  std::string text;
  int id = 0;                   // a command; 0 for a pop-up
  std::vector<MenuItem> items;  // a pop-up's items
};

// A standard menu template's items; nothing when the bytes are no menu.
std::optional<std::vector<MenuItem>> ParseMenu(const std::vector<std::uint8_t>& bytes);

}  // namespace tzv
