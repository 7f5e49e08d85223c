// The device's other entry points: the value query, settings with the alarm
// mapping, and the restore of a cached record.
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include "bench/bench_meter.h"

namespace {

// Always throws; with current data the answer is "不支持变量".
void GetValue(benchmark::State& state) {
  QuietStdout quiet;
  BenchMeter device;
  device.run_round(sample_answers());
  const std::string name = "A相电压";
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(device.Get_Value(1, name));
    } catch (const std::out_of_range& error) {
      benchmark::DoNotOptimize(error.what());
    }
  }
}
BENCHMARK(GetValue);

// Mode 3 with 50 signal keys, each with all four fields.
Json::Value mode3_settings(int keys) {
  Json::Value settings;
  settings["appSetting"]["b_mode"] = "3";
  Json::Value& thresholds = settings["thresholdSetting"];
  for (int i = 0; i < keys; ++i) {
    Json::Value& signal = thresholds["signal_" + std::to_string(100 + i)];
    signal["SignalName"] = "meter signal " + std::to_string(i);
    signal["NMAlarmID"] = "0" + std::to_string(4080000 + i);
    signal["ID"] = 5156000 + i;
    signal["SignalNumber"] = i;
  }
  return settings;
}

void InitSettingMode3(benchmark::State& state) {
  QuietStdout quiet;
  BenchMeter device;
  const int keys = static_cast<int>(state.range(0));
  const Json::Value settings = mode3_settings(keys);
  for (auto _ : state) benchmark::DoNotOptimize(device.InitSetting(settings));
  state.SetLabel(std::to_string(keys) + " threshold keys");
}
BENCHMARK(InitSettingMode3)->Arg(50);

// A 177-byte blob restored and completed as a round.
void LoadFromCache(benchmark::State& state) {
  QuietStdout quiet;
  BenchMeter device;
  device.run_round(sample_answers());
  const std::string blob(static_cast<std::size_t>(AcrelADW300::kRecordLength), '\x5a');
  for (auto _ : state) benchmark::DoNotOptimize(device.LoadFromCache(blob));
}
BENCHMARK(LoadFromCache);

}  // namespace
