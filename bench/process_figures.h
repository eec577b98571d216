// What the benchmarks read of their own process on Linux: resident memory
// and its peak, and open descriptors.
#pragma once

#include <string>

namespace tzv::bench {

// A field of /proc/self/status in kB (VmRSS, VmHWM) or as a count (Threads);
// -1 when it cannot be read.
long StatusField(const std::string& name);

// Descriptors open in this process.
long OpenDescriptors();

// Starts the peak resident memory (VmHWM) again from what is resident now.
void ResetPeakMemory();

}  // namespace tzv::bench
