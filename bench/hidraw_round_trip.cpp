// The bare round trip on a hidraw node: write one data report, read one
// reply, COUNT times, with nothing else around it. Run in the test guest
// against tzv-gadget-device, the base that tzv-flash's time per chunk is
// measured against (bench/kernel_round_trip.sh). Prints the seconds taken.
//   hidraw_round_trip NODE COUNT
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hidraw_round_trip NODE COUNT\n");
    return 2;
  }
  const long count = std::atol(argv[2]);
  const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0 || count <= 0) {
    std::fprintf(stderr, "hidraw_round_trip: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  // Report ID 0, CmdData and 32 bytes: what the device answers with ReplyData.
  std::array<unsigned char, 34> report{};
  report[1] = 0x35;
  std::array<unsigned char, 64> reply{};
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    report[2] = static_cast<unsigned char>(i);
    if (write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size()) ||
        read(fd, reply.data(), reply.size()) <= 0) {
      std::perror("hidraw_round_trip");
      return 1;
    }
  }
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", taken.count());
  close(fd);
  return 0;
}
