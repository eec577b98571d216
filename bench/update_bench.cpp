// What the tool adds to every 32 bytes: one chunk's round trip (worker,
// write, device, reader, worker) against the virtual device, which answers
// at once. Run: build/bench/update_bench
#include <benchmark/benchmark.h>

#include "update_rig.h"

namespace tzv {
namespace {

void BM_WholeUpdate(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  testing::TempDir dir;
  const std::string image = dir.WriteImage("image.bin", length);
  testing::UpdateRig rig;
  for (auto _ : state) {
    if (rig.Run(TargetApp, image) != true) {
      state.SkipWithError("update failed");
      break;
    }
    rig.owner.Clear();
  }
  const auto chunks = static_cast<double>(BlockCountFor(length) * kChunksPerBlock);
  state.counters["chunks/s"] = benchmark::Counter(chunks * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(length));
}
BENCHMARK(BM_WholeUpdate)->Arg(256)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

}  // namespace
}  // namespace tzv

BENCHMARK_MAIN();
