// Runs the benchmarks, prints Google Benchmark's table, then weighs the
// plug-in's CPU time per round against the wire floor of a round at 9600 baud
// 8N1: the line, not the plug-in, must be what limits a controller.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_meter.h"

namespace {

// Keeps the CPU time per iteration (in seconds) of every run it prints.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  GoalReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double cpu_s = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Iteration) {
        cpu_s_[run.run_name.function_name].push_back(cpu_s);
      } else if (run.aggregate_name == "median") {
        median_s_[run.run_name.function_name] = cpu_s;
      }
    }
  }

  // The median over repetitions; negative when the benchmark did not run.
  double cpu_s(const std::string& name) const {
    if (const auto median = median_s_.find(name); median != median_s_.end()) return median->second;
    const auto found = cpu_s_.find(name);
    if (found == cpu_s_.end()) return -1;
    std::vector<double> times = found->second;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> cpu_s_;
  std::map<std::string, double> median_s_;  // reported when only aggregates are shown
};

struct Goal {
  const char* what;
  const char* benchmark;
  double share;  // of the wire floor
};

// The plug-in's own work per round, and what a client that fetches the text
// once per round adds to it.
constexpr Goal kGoals[] = {
    {"plug-in CPU per round", "PollingRound", 1e-5},
    {"view rebuild + 801 text per round", "RebuildAndText801", 1e-4},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double floor_s = line::wire_time_s({9600, line::Parity::kNone, 1}, round_traffic());
  std::printf("\nGoals against the wire floor of one round at 9600 baud 8N1 (%.3f ms), CPU time (median):\n",
              floor_s * 1e3);
  for (const Goal& goal : kGoals) {
    const double cpu_s = reporter.cpu_s(goal.benchmark);
    if (cpu_s < 0) {
      std::printf("  %-36s (%s not run)\n", goal.what, goal.benchmark);
      continue;
    }
    const double limit_s = floor_s * goal.share;
    std::printf("  %-36s %9.3f us = %.6f %% of the floor; goal <= %.3f %% (%.3f us): %s\n", goal.what, cpu_s * 1e6,
                cpu_s / floor_s * 100, goal.share * 100, limit_s * 1e6, cpu_s <= limit_s ? "met" : "NOT met");
  }
  return 0;
}
