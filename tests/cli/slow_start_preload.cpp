// Preloaded into tzv-flash by a test (LD_PRELOAD): holds the process in the
// libraries' start-up, after the program's own first code (its
// .preinit_array) and before its static constructors and main, for a signal
// to arrive there. Without TZV_TEST_START_MARKER it does nothing.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void HoldTheStart() {
  const char* marker = std::getenv("TZV_TEST_START_MARKER");
  if (!marker) return;
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // A signal that is not blocked by now ends this sleep and the process.
  timespec left{0, 500 * 1000 * 1000};
  while (::nanosleep(&left, &left) != 0) {
  }
}

}  // namespace
