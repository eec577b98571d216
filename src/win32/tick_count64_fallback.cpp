// Windows XP has no GetTickCount64, yet the static thread runtime of the
// 32-bit build (winpthreads) imports it, and the loader refuses a program
// with an import that the system lacks before it ever starts. This file
// fills the import slot that winpthreads calls through, so the program
// imports nothing new: the slot calls the system's GetTickCount64 where
// there is one (Vista and later) and counts the wraps of the 32-bit
// GetTickCount on XP.
//
// It must be an object of each program, not a member of a library: the
// linker takes the slot from the first definition it meets, and the thread
// runtime is scanned after every library of ours.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "win32/tick_count_extension.h"

namespace {

using TickCount64Function = ULONGLONG(WINAPI*)();

// Plain atomics, constant-initialized: no guard of a local static, whose
// lock could itself come back here.
std::atomic<std::uint64_t> lastCount{0};
std::atomic<TickCount64Function> chosenCount{nullptr};

// GetTickCount carried on to 64 bits (see ExtendTickCount), the latest value
// kept for every thread.
ULONGLONG WINAPI CountFromTickCount() {
  const std::uint32_t now = GetTickCount();
  std::uint64_t seen = lastCount.load();
  for (;;) {
    const std::uint64_t next = tzv::ExtendTickCount(seen, now);
    if (next == seen || lastCount.compare_exchange_weak(seen, next)) return next;
  }
}

TickCount64Function FindTickCount64() {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const FARPROC system = kernel ? GetProcAddress(kernel, "GetTickCount64") : nullptr;
  if (system == nullptr) return &CountFromTickCount;
  return reinterpret_cast<TickCount64Function>(reinterpret_cast<void (*)()>(system));
}

ULONGLONG WINAPI TickCount64() {
  TickCount64Function chosen = chosenCount.load(std::memory_order_acquire);
  if (chosen == nullptr) {
    // Two threads may both look: they find the same function.
    chosen = FindTickCount64();
    chosenCount.store(chosen, std::memory_order_release);
  }
  return chosen();
}

}  // namespace

// The import slot's own name (i686 stdcall decoration), so that the linker
// takes it from here and never from the system's import library.
extern "C" {
extern TickCount64Function const tzvTickCount64Slot __asm__("__imp__GetTickCount64@0");
TickCount64Function const tzvTickCount64Slot = &TickCount64;
}
