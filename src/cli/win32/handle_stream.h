// tzv-flash.exe's standard output and standard error: streams straight onto
// the system's handles, with no C runtime buffer or lock in between. A writer
// held in a write to a pipe nobody empties then holds nothing the process's
// end needs; through the C runtime's streams it holds the stream's lock, and
// exit, which flushes every stream, would wait for it for ever.
#pragma once

#include <windows.h>

#include <istream>
#include <ostream>
#include <streambuf>

namespace tzv::cli {

class HandleStream : public std::ostream {
 public:
  // Line ends are written as "\r\n", as the C runtime's text mode writes them.
  explicit HandleStream(HANDLE handle) : std::ostream(nullptr), buffer_(handle) { rdbuf(&buffer_); }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(HANDLE handle) : handle_(handle) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

   private:
    bool WriteAll(const char* text, DWORD count);
    const HANDLE handle_;
  };
  Buffer buffer_;
};

// Standard input the same way: a reader blocked in a read of the C
// runtime's stdin holds its lock, and exit, which flushes every stream,
// would wait for that reader.
class HandleInput : public std::istream {
 public:
  explicit HandleInput(HANDLE handle) : std::istream(nullptr), buffer_(handle) { rdbuf(&buffer_); }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(HANDLE handle) : handle_(handle) {}

   protected:
    int_type underflow() override;

   private:
    const HANDLE handle_;
    char bytes_[4096];
  };
  Buffer buffer_;
};

}  // namespace tzv::cli
