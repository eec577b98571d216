// A file tzv-flash makes whole (a recording, a saved image) replaces what was
// there only once it is complete: it is written under a name of its own
// beside its target and renamed onto it at the end. A run that stops early, or
// a crash, leaves the old file as it was. A target that is no regular file (a
// FIFO, a terminal, /dev/full) is written straight, as there is nothing to
// replace.
#pragma once

#include <string>

namespace tzv::cli {

struct Replacement {
  std::string target;    // where the file ends up; a symlink's target, so the link stays
  std::string writeTo;   // where it is written
  bool inPlace = false;  // writeTo is target itself

  // Puts the written file in place; false with `error` set (it is then removed).
  bool PutInPlace(std::string& error) const;
  // Removes what was written beside the target; the target stays as it was.
  void Discard() const;
};

// How a file for `path` is written. Looks at the path only: opens nothing.
Replacement PlanReplacement(const std::string& path);

}  // namespace tzv::cli
