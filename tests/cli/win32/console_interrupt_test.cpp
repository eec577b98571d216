// The console control handler of tzv-flash.exe, called as the system calls
// it on a thread of its own.
#include "cli/win32/console_interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace tzv::cli {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleInterrupt, CtrlCAndCtrlBreakReachTheWatchAndAreHandled) {
  std::atomic<int> interrupts{0};
  ConsoleInterrupt watch([&] { ++interrupts; });
  EXPECT_EQ(ConsoleInterrupt::HandleControl(CTRL_C_EVENT), TRUE);
  EXPECT_EQ(ConsoleInterrupt::HandleControl(CTRL_BREAK_EVENT), TRUE);
  EXPECT_EQ(interrupts.load(), 2);
}

TEST(ConsoleInterrupt, WithoutAWatchTheSystemsDefaultApplies) {
  {
    ConsoleInterrupt watch([] {});
  }
  EXPECT_EQ(ConsoleInterrupt::HandleControl(CTRL_C_EVENT), FALSE);
}

TEST(ConsoleInterrupt, ClosingTheConsoleWaitsUntilTheUpdateIsAbortedAndTheWatchReleased) {
  std::atomic<int> interrupts{0};
  auto watch = std::make_unique<ConsoleInterrupt>([&] { ++interrupts; });
  auto handler = std::async(std::launch::async,
                            [] { return ConsoleInterrupt::HandleControl(CTRL_CLOSE_EVENT); });
  // The process would end as soon as the handler returns: it must hold on.
  EXPECT_EQ(handler.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(interrupts.load(), 1);
  watch.reset();
  ASSERT_EQ(handler.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(handler.get(), TRUE);
}

TEST(ConsoleInterrupt, ClosingWaitsNoLongerThanTheGraceTime) {
  ConsoleInterrupt watch([] {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ConsoleInterrupt::HandleControl(CTRL_CLOSE_EVENT), TRUE);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(ConsoleInterrupt::kCloseGrace - 100));
  EXPECT_LT(waited, 5s);  // the system's own limit
}

}  // namespace
}  // namespace tzv::cli
