// A file replaced whole: written under a name of its own beside its target
// and renamed onto it once complete, so that a reader, a crash or a writer
// that stops early finds the old file or the whole new one, never a mix.
// What the settings file and tzv-flash's outputs are both written through.
#pragma once

#include <filesystem>
#include <string>

namespace tzv::files {

struct FileReplacement {
  std::filesystem::path target;   // where the file ends up
  std::filesystem::path writeTo;  // where it is written
  bool inPlace = false;           // writeTo is target itself: nothing to replace

  // Puts the written file, closed, in place; false with `error` set (what
  // was written is then removed and the target stays as it was).
  bool PutInPlace(std::string& error) const;
  // Removes what was written beside the target; the target stays as it was.
  void Discard() const;
};

// Written straight to `path`, which is not replaced but written into.
FileReplacement WrittenStraight(const std::filesystem::path& path);

// Written to `writeTo`, in the target's folder, then renamed onto `target`.
FileReplacement WrittenBeside(const std::filesystem::path& target,
                              const std::filesystem::path& writeTo);

// For a file that may be one of several being written at once: a name of
// its own beside the target (".NAME.tzv-RANDOM-COUNT.part"), unlikely to meet
// another writer's. Through a symbolic link to the file it names, so that the
// link stays; a path that names anything but a regular file (a FIFO, a
// device, a folder) is written straight. Looks at the path only.
FileReplacement PlanReplacement(const std::filesystem::path& path);

}  // namespace tzv::files
