// A connected pair of SOCK_SEQPACKET sockets: like a hidraw node, each read
// takes exactly one message and the other side sees a hang-up on close. One
// end plays the host's device node, the other the device.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "link/linux/unique_fd.h"

namespace tzv::testing {

struct SocketPair {
  UniqueFd host;
  UniqueFd device;
};

inline SocketPair MakeSocketPair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0) << errno;
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// One message from the device's side, as the device would send it.
inline void Send(const UniqueFd& fd, std::span<const std::uint8_t> message) {
  ASSERT_EQ(send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(message.size()));
}

// The next whole message, waiting for it.
inline std::vector<std::uint8_t> Receive(const UniqueFd& fd) {
  std::vector<std::uint8_t> message(256);
  const ssize_t got = recv(fd.get(), message.data(), message.size(), 0);
  EXPECT_GE(got, 0) << errno;
  message.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return message;
}

}  // namespace tzv::testing
