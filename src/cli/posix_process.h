// What tzv-flash sets up in its own process on a POSIX system before it does
// anything else.
#pragma once

#include <cstddef>

namespace tzv::cli {

// Descriptors 0, 1 and 2 that were closed at start are taken by /dev/null,
// opened for reading only: nothing opened later (the device's node) can land
// on them, and a write to a standard output that was closed fails as it
// should. SIGPIPE is ignored: a reader that goes away makes writes fail
// instead of killing the update half-way.
void PrepareProcess();

// The columns of the terminal on `fd`; 0 when unknown.
std::size_t TerminalColumns(int fd);

}  // namespace tzv::cli
