// A file of marks that only grows: each taking of a value appends one line,
// synced to the disk before it is used. Several stations on one machine
// share the file: each taking reads what the others appended, chooses and
// appends under one lock of the whole file, so that no two choose alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tzv::station {

class MarksFile {
 public:
  virtual ~MarksFile() = default;

  // Opens `path` for reading and appending, creating it (0644 on POSIX)
  // when it is missing. Null with the operator's reason in `error` when it
  // cannot be opened or is no regular file.
  static std::unique_ptr<MarksFile> Open(const std::string& path, std::string& error);

  // Under the file's lock: `choose` is given the bytes appended since the
  // last call (the whole file on the first), and returns the line to append,
  // ending in "\n"; an empty one appends nothing. The line is written in one
  // append and synced before the lock is let go. False with the reason when
  // the file could not be read, locked, written whole or synced.
  virtual bool Append(const std::function<std::string(std::string_view appended)>& choose,
                      std::string& error) = 0;
};

}  // namespace tzv::station
