// The CPU time the HTTP server spends rendering /metrics and /api/meters for
// 1, 32 and 247 meters with current data, on one thread, median of batches;
// checked against the goal for /metrics at 247 meters (2 ms).
//   http_render [BATCHES]      BATCHES per median, default 15 (1: a smoke run)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "adw300/json_view_rows.h"
#include "runner/outputs/http/meters_json.h"
#include "runner/outputs/http/metrics.h"
#include "runner/outputs/http/snapshot.h"

namespace {

constexpr int kMeterCounts[] = {1, 32, 247};
constexpr int kBatches = 15;
// Each batch repeats the render until at least 0.05 s of this thread's CPU time has passed, so a
// call of a few microseconds is still averaged over many calls.
constexpr double kBatchCpuS = 0.05;
constexpr double kMetricsGoalS = 2e-3;  // /metrics for 247 meters

// The CPU time of the calling thread alone, in seconds, so work done on other threads does not
// count toward a batch.
double thread_cpu_s() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A view with every member, of the sizes a loaded meter shows.
std::string view_text(int slave) {
  Json::Value view(Json::objectValue);
  int k = 0;
  for (const json_view::Row& row : json_view::kRows) {
    ++k;
    switch (row.kind) {
      case json_view::RowKind::kRatio:
        view[row.key] = 40.0;
        break;
      case json_view::RowKind::kReal:
        // Passing the value through float rounds it to single precision, so the written text
        // carries that rounding's extra digits rather than a short decimal.
        view[row.key] = static_cast<double>(static_cast<float>(0.9 + 0.001 * (k + slave)));
        break;
      case json_view::RowKind::kInteger:
        // Both k and slave start at 1, so each meter gets its own integers: for row 3 of meter 2,
        // 20000 + 111 + 2 = 20113.
        view[row.key] = 20000 + 37 * k + slave;
        break;
      case json_view::RowKind::kDiBit:
        view[row.key] = k % 2;
        break;
      case json_view::RowKind::kTime:
        view[row.key] = "2026-12-12 17:4:9";
        break;
    }
  }
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer emit the view on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, view);
}

// A record whose every word is set, of the sizes a loaded meter shows.
runner::RecordBytes record_of(int slave) {
  runner::RecordBytes record{};
  // The loop stops at the last whole 16-bit word, so an odd final byte stays zero; for meter 1 the
  // word at byte 2 is 1000 + 74 + 1 = 1075.
  for (std::size_t i = 0; i + 1 < record.size(); i += 2) {
    const uint16_t word = static_cast<uint16_t>(1000 + 37 * i + slave);
    std::memcpy(record.data() + i, &word, sizeof word);
  }
  return record;
}

template <typename Render>
double median_cpu_s(int batches, Render render) {
  std::vector<double> per_call;
  for (int batch = 0; batch < batches; ++batch) {
    const double start = thread_cpu_s();
    int calls = 0;
    do {
      render();
      ++calls;
    } while (thread_cpu_s() - start < kBatchCpuS);
    // The CPU time of the batch divided by its call count gives that batch's time per call.
    per_call.push_back((thread_cpu_s() - start) / calls);
  }
  std::sort(per_call.begin(), per_call.end());
  // After sorting, the middle element: the 8th of the default 15 batches, or the upper middle one
  // for an even count.
  return per_call[per_call.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace runner;
  // The argument is read with atoi, so text that is not a number, or any value below 1, gives a
  // single batch.
  const int batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : kBatches;
  std::printf("%8s %16s %12s %16s %12s\n", "meters", "/metrics CPU", "bytes", "/api/meters CPU", "bytes");
  double metrics_at_most = 0;
  for (int count : kMeterCounts) {
    SnapshotBoard board(static_cast<std::size_t>(count), 1.0);
    BoardSink sink(board);
    for (int m = 0; m < count; ++m) {
      auto round = std::make_shared<RoundEvent>();
      round->meter = std::make_shared<const MeterIdentity>(
          MeterIdentity{"line1", m + 1, "feeder " + std::to_string(m + 1), false, static_cast<std::size_t>(m)});
      round->completed = true;
      round->has_record = true;
      round->started = MonoClock::now();
      round->ended_at = WallClock::now();
      round->wall_s = 0.4028;
      round->wire_s = 0.402083;
      round->record = record_of(m + 1);
      // The values are derived from the same record the round carries, so the two stay consistent.
      round->values = values_of_record(round->record);
      round->view_text = view_text(m + 1);
      round->counts.rounds_completed = 1000;
      sink.on_round(round);
    }
    const auto meters = board.meters();
    std::string metrics, json;
    // One timestamp serves every call, so each render sees the same data age.
    const auto now = MonoClock::now();
    const double metrics_s = median_cpu_s(batches, [&] { render_metrics(meters, 1.0, now, &metrics); });
    const double json_s = median_cpu_s(batches, [&] { render_meters_json(meters, 1.0, now, &json); });
    std::printf("%8d %13.1f us %12zu %13.1f us %12zu\n", count, metrics_s * 1e6, metrics.size(), json_s * 1e6,
                json.size());
    // Only the /metrics time at the third count, 247 meters, is checked against the goal.
    if (count == kMeterCounts[2]) metrics_at_most = metrics_s;
  }
  std::printf("goal: /metrics for 247 meters <= %.1f ms CPU: %.3f ms, %s\n", kMetricsGoalS * 1e3,
              metrics_at_most * 1e3, metrics_at_most <= kMetricsGoalS ? "met" : "NOT met");
  return 0;
}
