// The polling cycle: what one round and one step cost the controller's CPU.
#include <benchmark/benchmark.h>

#include "bench/bench_meter.h"

namespace {

// RefreshStatus, eleven answers and the round completion (time stamp,
// hand-over, threshold batch, history, the "rvSize is 0" line).
void PollingRound(benchmark::State& state) {
  QuietStdout quiet;
  BenchMeter device;
  const auto answers = sample_answers();
  for (auto _ : state) device.run_round(answers);
  benchmark::DoNotOptimize(device.last_update_);
}
BENCHMARK(PollingRound);

// One step in the middle of a round: the copy of its block into the record
// and the next read request. The argument is the step.
void PollingStep(benchmark::State& state) {
  BenchMeter device;
  const int step = static_cast<int>(state.range(0));
  // A copy of the step's answer: the vector sample_answers() returns lives to the end of this line only.
  const std::vector<uint16_t> words = sample_answers()[static_cast<std::size_t>(step - kFirstPollStep)];
  for (auto _ : state) {
    device.step_ = step;
    device.answer(words);
  }
  state.SetLabel(std::to_string(words.size()) + " registers");
}
BENCHMARK(PollingStep)->Arg(12)->Arg(14);

}  // namespace
