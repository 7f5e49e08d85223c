// The JSON view: its rebuild after a round, the call that finds nothing new,
// and the two control requests that hand it out (801 as text, 803 by address).
#include <array>

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "adw300/control_codes.h"
#include "bench/bench_meter.h"

namespace {

// A device whose view has been built from one completed round.
struct ViewFixture {
  QuietStdout quiet;
  BenchMeter device;
  std::array<char, 8192> out{};
  int out_len = 0;
  // Two round times: switching between them makes every call a rebuild.
  boost::posix_time::ptime times[2];

  ViewFixture() {
    device.run_round(sample_answers());
    device.GenJsonData();
    times[0] = device.last_update_ + boost::posix_time::seconds(1);
    times[1] = device.last_update_ + boost::posix_time::seconds(2);
  }

  int fetch(int code) {
    return device.DeviceIoControl(code, nullptr, 0, out.data(), static_cast<int>(out.size()), out_len);
  }
};

void ViewRebuild(benchmark::State& state) {
  ViewFixture f;
  std::size_t round = 0;
  for (auto _ : state) {
    f.device.last_update_ = f.times[++round & 1];
    f.device.GenJsonData();
  }
}
BENCHMARK(ViewRebuild);

void ViewNoRebuild(benchmark::State& state) {
  ViewFixture f;
  for (auto _ : state) f.device.GenJsonData();
}
BENCHMARK(ViewNoRebuild);

void JsonText801(benchmark::State& state) {
  ViewFixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.fetch(CMD_GET_JSON_TEXT));
  state.SetLabel(std::to_string(f.out_len) + " bytes of text");
}
BENCHMARK(JsonText801);

// What each new round costs a client that fetches the text once per round.
void RebuildAndText801(benchmark::State& state) {
  ViewFixture f;
  std::size_t round = 0;
  for (auto _ : state) {
    f.device.last_update_ = f.times[++round & 1];
    benchmark::DoNotOptimize(f.fetch(CMD_GET_JSON_TEXT));
  }
}
BENCHMARK(RebuildAndText801);

void JsonPointer803(benchmark::State& state) {
  ViewFixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.fetch(CMD_GET_JSON_POINTER));
}
BENCHMARK(JsonPointer803);

}  // namespace
