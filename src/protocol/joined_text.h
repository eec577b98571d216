// Text made of pieces, joined by appending them one after another.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tzv {

// The pieces one after another, in one string reserved for them all.
// Strings that begin with a literal, or that a chain of `+` or an insert
// would build, are built by this instead: GCC 12 at -O3 (on i686 above all)
// takes those for overlapping copies and warns falsely (-Wrestrict), and our
// builds make warnings errors; appending it never takes so.
inline std::string Joined(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

}  // namespace tzv
