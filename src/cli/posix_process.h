// What tzv-flash sets up in its own process on a POSIX system before it does
// anything else.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>

namespace tzv::cli {

// Descriptors 0, 1 and 2 that were closed at start are taken by /dev/null,
// opened for reading only: nothing opened later (the device's node) can land
// on them, and a write to a standard output that was closed fails as it
// should. SIGPIPE is ignored: a reader that goes away makes writes fail
// instead of killing the update half-way; so is SIGXFSZ: a file at the size
// limit (ulimit -f) makes writes fail with EFBIG.
void PrepareProcess();

// A stream straight onto a descriptor, without a buffer of its own: a write
// that fails leaves errno as the system set it, and nothing is left over for
// the process's end to flush. So a writer stuck on a stalled pipe cannot
// hold up the end, as one stuck inside stdio's lock would.
class DescriptorStream : public std::ostream {
 public:
  explicit DescriptorStream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int fd) : fd_(fd) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

   private:
    const int fd_;
  };
  Buffer buffer_;
};

// The columns of the terminal on `fd`; 0 when unknown.
std::size_t TerminalColumns(int fd);
// The rows of the terminal on `fd`; 0 when unknown.
std::size_t TerminalRows(int fd);

}  // namespace tzv::cli
