/*
 * Turns each round event into a snapshot that is never changed after publishing, and posts it on
 * the board that the HTTP server reads. BoardSink copies the meter's last snapshot and overwrites
 * the round's fields. A completed round with a record also renews the data, the pace and the
 * chart. The board then swaps that meter's pointer under its mutex. The chart's rows are resolved
 * from the view's names at compile time, and data_age_s and is_current judge staleness from the
 * completed round's monotonic end.
 */
#include "runner/outputs/http/snapshot.h"

#include <algorithm>
#include <array>
#include <memory>

#include "adw300/stamp_text.h"

namespace runner {

namespace {

// Data older than this many of its periods is not current.
constexpr double kStalePeriods = 3;

// The chart's members by row, found once.
constexpr std::array<std::size_t, kChartValues> chart_rows() {
  // The static_assert below treats kRowCount as a name missing from the view, so on_round can
  // index values with these rows unchecked.
  std::array<std::size_t, kChartValues> rows{};
  for (std::size_t i = 0; i < kChartValues; ++i) rows[i] = json_view::index_of_name(kChartNames[i]);
  return rows;
}
constexpr std::array<std::size_t, kChartValues> kChartRows = chart_rows();

constexpr bool chart_members_are_rows() {
  for (std::size_t row : kChartRows) {
    if (row == json_view::kRowCount) return false;
  }
  return true;
}
static_assert(chart_members_are_rows(), "every chart member is a member of the view");

// A backslash, a double quote and a newline are escaped as the text format's label values require:
// feeder "3" becomes feeder \"3\".
void escape_label_value(const std::string& text, std::string* out) {
  for (char c : text) {
    if (c == '\\' || c == '"') {
      *out += '\\';
      *out += c;
    } else if (c == '\n') {
      *out += "\\n";
    } else {
      *out += c;
    }
  }
}

}  // namespace

double data_age_s(const MeterSnapshot& meter, MonoClock::time_point now) {
  // Without a completed round the age is 0, so callers must check has_data (as is_current does)
  // rather than trust a small age.
  if (!meter.has_data) return 0;
  return seconds_between(meter.completed_mono, now);
}

bool is_current(const MeterSnapshot& meter, double interval_s, MonoClock::time_point now) {
  // With an interval of 1 s and a meter period of 2.5 s, data is current up to 7.5 s old. A period
  // of 0 after the first round leaves the interval as the pace.
  return meter.has_data && data_age_s(meter, now) <= kStalePeriods * std::max(interval_s, meter.period_s);
}

std::string metric_labels(const MeterIdentity& meter) {
  std::string labels = "line=\"";
  escape_label_value(meter.line, &labels);
  labels += "\",slave=\"" + std::to_string(meter.slave) + "\",name=\"";
  escape_label_value(meter.display_name(), &labels);
  labels += '"';
  return labels;
}

SnapshotBoard::SnapshotBoard(std::size_t meters, double interval_s)
    : meters_(meters), size_(meters), interval_s_(interval_s) {}

void SnapshotBoard::publish(std::shared_ptr<const MeterSnapshot> meter) {
  const std::size_t index = meter->meter->index;
  // `old` is declared before the lock_guard, so it is destroyed after the unlock. Declaring it
  // after the lock would free a replaced snapshot and its chart under the mutex.
  std::shared_ptr<const MeterSnapshot> old;  // released outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  // A meter index beyond the board's size is dropped without effect.
  if (index >= meters_.size()) return;
  old = std::move(meters_[index]);
  meters_[index] = std::move(meter);
}

std::vector<std::shared_ptr<const MeterSnapshot>> SnapshotBoard::meters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointers are copied, so a reader keeps its snapshots alive after the lock is released.
  return meters_;
}

BoardSink::BoardSink(SnapshotBoard& board) : board_(board), tracks_(board.size()) {}

void BoardSink::on_round(const RoundEventPtr& event) {
  const std::size_t index = event->meter->index;
  if (index >= tracks_.size()) return;
  Track& track = tracks_[index];

  // The new snapshot starts as a copy of the last one, so a round that did not complete keeps the
  // previous data and chart.
  auto next = track.last ? std::make_shared<MeterSnapshot>(*track.last) : std::make_shared<MeterSnapshot>();
  if (!track.last) {
    // The identity and labels are set on the first snapshot only, and later copies carry them
    // over.
    next->meter = event->meter;
    next->labels = metric_labels(*event->meter);
  }
  next->counts = event->counts;
  next->has_round = true;
  next->last_round_s = event->wall_s;
  next->wire_s = event->wire_s;
  next->alarms = event->alarm_states;

  // Other rounds update only the counts, the round times and the alarms.
  if (event->completed && event->has_record) {
    next->has_data = true;
    next->view_text = event->view_text;
    next->values = event->values;
    next->energy = event->energy;
    next->update_time = StampText(record_stamp(event->record)).str();
    next->completed_at = event->ended_at;
    // This is the round's start plus its wall time: the monotonic end of the round.
    next->completed_mono = event->started + std::chrono::duration_cast<MonoClock::duration>(
                                                std::chrono::duration<double>(event->wall_s));
    // If the previous completed round started at 10 s and this one at 12.5 s, the period is 2.5 s.
    // The first completed round gives 0, because last_start still holds its default.
    next->period_s =
        track.last_start == MonoClock::time_point{} ? 0 : seconds_between(track.last_start, event->started);
    track.last_start = event->started;

    const double now_s = seconds_since_epoch(event->ended_at);
    while (!track.chart.empty() && track.chart.front().time_s < now_s - kChartSpanS) track.chart.pop_front();
    // With rounds every 1 s, points are taken at 0 s, 5 s, 10 s and so on, so about one round in
    // five adds a point.
    if (track.chart.empty() || now_s - track.chart.back().time_s >= kChartSpacingS) {
      ChartPoint point;
      point.time_s = now_s;
      for (std::size_t i = 0; i < kChartValues; ++i) {
        point.values[i] = static_cast<float>(next->values[kChartRows[i]].as_double());
      }
      track.chart.push_back(point);
      // The deque is copied into a new shared vector only when a point is added. Otherwise the
      // snapshot keeps sharing the previous vector.
      next->chart = std::make_shared<const std::vector<ChartPoint>>(track.chart.begin(), track.chart.end());
    }
  }
  track.last = next;
  board_.publish(std::move(next));
}

}  // namespace runner
