#include "cli/win32/handle_stream.h"

#include <cerrno>
#include <string>

namespace tzv::cli {
namespace {

// What the console's failure line names (strerror of errno).
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

}  // namespace

bool HandleStream::Buffer::WriteAll(const char* text, DWORD count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(handle_, text, count, &written, nullptr)) {
      errno = ErrnoOf(GetLastError());
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    text += written;
    count -= written;
  }
  return true;
}

HandleStream::Buffer::int_type HandleStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize HandleStream::Buffer::xsputn(const char* text, std::streamsize count) {
  // One write for the whole text, its line ends made "\r\n".
  std::string lines;
  lines.reserve(static_cast<std::size_t>(count) + 16);
  for (std::streamsize i = 0; i < count; ++i) {
    if (text[i] == '\n') lines += '\r';
    lines += text[i];
  }
  if (lines.size() > MAXDWORD) return 0;
  return WriteAll(lines.data(), static_cast<DWORD>(lines.size())) ? count : 0;
}

HandleInput::Buffer::int_type HandleInput::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  DWORD read = 0;
  // A broken pipe, a closed console or a file's end: the input is over.
  if (!ReadFile(handle_, bytes_, sizeof bytes_, &read, nullptr) || read == 0)
    return traits_type::eof();
  setg(bytes_, bytes_, bytes_ + read);
  return traits_type::to_int_type(*gptr());
}

}  // namespace tzv::cli
