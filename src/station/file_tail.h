// The end of a file of any size, read without reading the rest.
#pragma once

#include <cstdint>
#include <string>

namespace tzv::station {

struct FileTail {
  std::string bytes;        // the file's last bytes, at most the count asked for
  std::uint64_t start = 0;  // where in the file they start: 0 when they are all of it
};

// The last `most` bytes of the regular file at `path`. A missing file is an
// empty one. False, with the operator's reason in `error`, when it cannot be
// read or is no regular file.
bool ReadFileTail(const std::string& path, std::uint64_t most, FileTail& tail, std::string& error);

// The same of a file already open for reading (a descriptor on POSIX, a
// HANDLE on Windows), read at its places: the file's own position is left
// alone. Its size is taken now.
#ifdef _WIN32
using OpenFile = void*;
#else
using OpenFile = int;
#endif
bool ReadOpenFileTail(OpenFile file, std::uint64_t most, FileTail& tail, std::string& error);

}  // namespace tzv::station
