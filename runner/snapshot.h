// What the outputs that do not run on the polling thread read: per meter, a
// copy of its last completed view (values by row of the view's table), its
// line health and its times, published by the polling loop after each round.
// The HTTP server reads it now; other outputs (MQTT) can read the same.
//
// A published snapshot is never changed: the board swaps one pointer per
// meter under a lock that each side holds only for that swap or copy, so the
// polling thread never waits on a reader's work.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adw300/json_view_rows.h"
#include "runner/line_errors.h"

namespace runner {

using WallClock = std::chrono::system_clock;
using MonoClock = std::chrono::steady_clock;

// A view member's value: an integer (scaled rows, DI), a real (single
// precision, as the view computes it: ratios, temperature, power factors,
// frequency) or absent (the time row, or a member missing from the view).
struct ViewNumber {
  enum Kind : uint8_t { kAbsent, kInteger, kReal } kind = kAbsent;
  int64_t integer = 0;
  float real = 0;
  double as_double() const { return kind == kInteger ? static_cast<double>(integer) : real; }
};

using ViewNumbers = std::array<ViewNumber, json_view::kRowCount>;

// The members of the status page's chart, in the order of a point's values.
constexpr const char* kChartNames[] = {"voltage_a",      "voltage_b",      "voltage_c",
                                       "current_a",      "current_b",      "current_c",
                                       "active_power_a", "active_power_b", "active_power_c"};
constexpr std::size_t kChartValues = sizeof kChartNames / sizeof kChartNames[0];

struct ChartPoint {
  double time_s = 0;  // Unix time of the round
  std::array<float, kChartValues> values{};
};

struct MeterHealth {
  int rounds_completed = 0;
  int rounds_abandoned = 0;
  std::array<int, kLineErrorKinds> line_errors{};  // by kind, in LineError order without kNone
  bool has_round = false;  // any round has ended, completed or not
  double last_round_s = 0;  // the last round's wall time, completed or not
  double wire_s = 0;        // its wire floor
};

struct MeterSnapshot {
  std::size_t index = 0;  // in polling order, line after line
  std::string line;       // the name of its line
  int slave = 0;
  std::string name;
  std::string labels;  // `line="line1",slave="3",name="feeder 3"`: the metric labels, escaped once
  MeterHealth health;

  // The last completed round; none before the first.
  bool has_data = false;
  std::string view_text;  // exactly as code 801 returned it
  ViewNumbers values{};   // by row of json_view::kRows
  std::string update_time;  // the view's time text
  WallClock::time_point completed_at{};
  MonoClock::time_point completed_mono{};
  // From the start of the meter's previous completed round to the start of
  // this one (0 after the first): the pace at which its data is renewed.
  double period_s = 0;

  // The last hour of chart points, oldest first (shared between snapshots).
  std::shared_ptr<const std::vector<ChartPoint>> chart;
};

// Seconds since the meter's last completed round (0 without one).
double data_age_s(const MeterSnapshot& meter, MonoClock::time_point now);

// Whether the meter's data is current: a completed round no older than three
// times its pace, the larger of the interval and the meter's own period.
bool is_current(const MeterSnapshot& meter, double interval_s, MonoClock::time_point now);

// The numbers of a view text, by row; all absent when it is not a JSON object.
ViewNumbers view_numbers(const std::string& view_text, std::string* update_time);

class SnapshotBoard {
 public:
  SnapshotBoard(std::size_t meters, double interval_s);

  void publish(std::shared_ptr<const MeterSnapshot> meter);
  // Every meter's latest snapshot, in polling order (null before its first).
  std::vector<std::shared_ptr<const MeterSnapshot>> meters() const;
  double interval_s() const { return interval_s_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const MeterSnapshot>> meters_;
  double interval_s_;
};

// What a round of one meter left: its outcome, times and view.
struct RoundOutcome {
  std::size_t index = 0;  // the meter's place in its line's polling order
  int round = 0;          // counted from 1
  std::string line;
  int slave = 0;
  std::string name;
  bool completed = false;
  MonoClock::time_point started{};
  WallClock::time_point ended_at{};
  double wall_s = 0;
  double wire_s = 0;
  std::string view_text;  // completed rounds only
  MeterHealth health;     // counts after the round
};

// Builds each meter's next snapshot from its last one and the round's
// outcome, and publishes it. Lives on one line's polling thread; that line's
// meters sit on the board from `first_index` on.
class SnapshotPublisher {
 public:
  explicit SnapshotPublisher(SnapshotBoard& board, std::size_t first_index = 0)
      : board_(board), first_index_(first_index) {}
  void round_ended(const RoundOutcome& round);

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
  std::size_t first_index_;
  std::vector<Track> tracks_;
};

// The name a meter goes by in CSV rows, metrics and the status page: its
// name from the site file, or "slave 3" without one.
std::string meter_label(int slave, const std::string& name);

// `line="line1",slave="3",name="feeder 3"` with the names escaped for the
// text format: slave ids repeat from line to line.
std::string metric_labels(const std::string& line, int slave, const std::string& name);

}  // namespace runner
