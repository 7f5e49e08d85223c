// What the HTTP server reads: per meter, its last completed round (values,
// view, times), its counts, its alarms and the last hour of chart points, published by
// the board's sink after each round. The server only ever reads the board,
// so nothing it does reaches a meter or slows a polling thread.
//
// A published snapshot is never changed: the board swaps one pointer per
// meter under a lock that each side holds only for that swap or copy.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/alarms/alarm_evaluator.h"
#include "runner/core/clocks.h"
#include "runner/core/meter_identity.h"
#include "runner/meter/meter.h"
#include "runner/meter/meter_values.h"
#include "runner/polling/energy_readout.h"
#include "runner/polling/metric_sources.h"
#include "runner/polling/sink.h"

namespace runner {

// The members of the status page's chart, in the order of a point's values.
constexpr const char* kChartNames[] = {"voltage_a",      "voltage_b",      "voltage_c",
                                       "current_a",      "current_b",      "current_c",
                                       "active_power_a", "active_power_b", "active_power_c"};
constexpr std::size_t kChartValues = sizeof kChartNames / sizeof kChartNames[0];

struct ChartPoint {
  double time_s = 0;  // Unix time of the round
  std::array<float, kChartValues> values{};
};

struct MeterSnapshot {
  std::shared_ptr<const MeterIdentity> meter;
  std::string labels;  // `line="line1",slave="3",name="feeder 3"`: the metric labels, escaped once
  MeterCounts counts;
  bool has_round = false;   // any round has ended, completed or not
  double last_round_s = 0;  // the last round's wall time, completed or not
  double wire_s = 0;        // its wire floor

  // The last completed round; none before the first.
  bool has_data = false;
  std::string view_text;  // exactly as code 801 returned it
  MeterValues values{};
  // The energy stage's readout of the round: its withheld counters and the
  // demand (null without the stage).
  std::shared_ptr<const EnergyReadout> energy;
  std::string update_time;  // the record's stamp as the view writes it
  WallClock::time_point completed_at{};
  MonoClock::time_point completed_mono{};
  // From the start of the meter's previous completed round to the start of
  // this one (0 after the first): the pace at which its data is renewed.
  double period_s = 0;

  // The last hour of chart points, oldest first (shared between snapshots).
  std::shared_ptr<const std::vector<ChartPoint>> chart;

  // Whether the row's value is published: not an energy counter's withheld reading.
  bool publishes(std::size_t row) const { return !energy || !energy->withheld.test(row); }

  // Every alarm the meter is judged for, after its last round, completed or
  // not (none without alarms).
  std::vector<alarms::AlarmState> alarms;
};

// Seconds since the meter's last completed round (0 without one).
double data_age_s(const MeterSnapshot& meter, MonoClock::time_point now);

// Whether the meter's data is current: a completed round no older than three
// times its pace, the larger of the interval and the meter's own period.
bool is_current(const MeterSnapshot& meter, double interval_s, MonoClock::time_point now);

class SnapshotBoard {
 public:
  SnapshotBoard(std::size_t meters, double interval_s);

  void publish(std::shared_ptr<const MeterSnapshot> meter);
  // Every meter's latest snapshot, in polling order (null before its first).
  std::vector<std::shared_ptr<const MeterSnapshot>> meters() const;
  std::size_t size() const { return size_; }
  double interval_s() const { return interval_s_; }
  // Other outputs' metrics, appended to /metrics (may be null).
  void set_metric_sources(const MetricSources* sources) { sources_ = sources; }
  const MetricSources* metric_sources() const { return sources_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const MeterSnapshot>> meters_;
  std::size_t size_;
  double interval_s_;
  const MetricSources* sources_ = nullptr;
};

// Builds each meter's next snapshot from its last one and the round, and
// publishes it. A meter's rounds come from its line's thread only, so each
// meter's track is touched by one thread.
class BoardSink : public Sink {
 public:
  explicit BoardSink(SnapshotBoard& board);
  void on_round(const RoundEventPtr& event) override;

  // How far apart chart points are, and how far back the chart reaches.
  static constexpr double kChartSpacingS = 5;
  static constexpr double kChartSpanS = 3600;

 private:
  struct Track {
    std::shared_ptr<const MeterSnapshot> last;
    std::deque<ChartPoint> chart;
    MonoClock::time_point last_start{};
  };
  SnapshotBoard& board_;
  std::vector<Track> tracks_;  // by meter index, sized once
};

// `line="line1",slave="3",name="feeder 3"` with the names escaped for the
// text format: slave ids repeat from line to line.
std::string metric_labels(const MeterIdentity& meter);

}  // namespace runner
