/*
 * Builds each meter's latest snapshot after every polling round and keeps it where readers on
 * other threads can fetch it. SnapshotPublisher::round_ended starts from a copy of the meter's
 * previous snapshot, replaces its health, and on a completed round parses the view text into
 * per-row numbers, dates the data and adds a chart point. It then hands the new snapshot to
 * SnapshotBoard::publish, which swaps one pointer under the board's mutex; meters() copies the
 * pointer vector under the same mutex. data_age_s and is_current judge freshness on the steady
 * clock.
 */
#include "runner/snapshot.h"

#include <algorithm>
#include <array>
#include <memory>

#include <json/reader.h>
#include <json/value.h>

namespace runner {

namespace {

// Data older than this many of its periods is not current.
constexpr double kStalePeriods = 3;

// The chart's members by row, found once.
constexpr std::array<std::size_t, kChartValues> chart_rows() {
  std::array<std::size_t, kChartValues> rows{};
  // A name the view lacks yields kRowCount, which the static_assert below turns into a compile
  // error.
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

// Only a JSON int or uint that fits int64 becomes an integer; any other value isDouble accepts
// becomes a single-precision real. Strings, booleans and null stay absent.
ViewNumber number_of(const Json::Value& value) {
  ViewNumber number;
  // By the stored type: a ratio is a real holding a whole number.
  if ((value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt64()) {
    number.kind = ViewNumber::kInteger;
    number.integer = value.asInt64();
  } else if (value.isDouble()) {
    number.kind = ViewNumber::kReal;
    // The narrowing to float keeps about seven significant digits.
    number.real = static_cast<float>(value.asDouble());
  }
  return number;
}

double seconds_since_epoch(WallClock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Escapes backslash, double quote and newline for a quoted label value, so a"b is written as a\"b.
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
  // Without a completed round the age is 0, which is why is_current also tests has_data.
  if (!meter.has_data) return 0;
  return std::chrono::duration<double>(now - meter.completed_mono).count();
}

bool is_current(const MeterSnapshot& meter, double interval_s, MonoClock::time_point now) {
  // Example: with a 10 s interval and a 12 s period, data stays current while its age is at most
  // 36 s. Before a second completed round period_s is 0, so the interval alone sets the limit.
  return meter.has_data && data_age_s(meter, now) <= kStalePeriods * std::max(interval_s, meter.period_s);
}

ViewNumbers view_numbers(const std::string& view_text, std::string* update_time) {
  ViewNumbers numbers{};
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value view;
  // Empty, unparsable or non-object text returns every row absent and leaves update_time
  // untouched.
  if (view_text.empty() || !reader->parse(view_text.data(), view_text.data() + view_text.size(), &view, nullptr) ||
      !view.isObject()) {
    return numbers;
  }
  for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
    const json_view::Row& row = json_view::kRows[i];
    const Json::Value* value = view.find(row.key, row.key + std::char_traits<char>::length(row.key));
    // A member missing from the view stays absent.
    if (!value) continue;
    if (row.kind == json_view::RowKind::kTime) {
      // The time row is copied only when it is a string; it never fills a number.
      if (update_time && value->isString()) *update_time = value->asString();
      continue;
    }
    numbers[i] = number_of(*value);
  }
  return numbers;
}

std::string meter_label(int slave, const std::string& name) {
  return name.empty() ? "slave " + std::to_string(slave) : name;
}

std::string metric_labels(const std::string& line, int slave, const std::string& name) {
  std::string labels = "line=\"";
  escape_label_value(line, &labels);
  // The slave id is digits only, so it needs no escaping.
  labels += "\",slave=\"" + std::to_string(slave) + "\",name=\"";
  escape_label_value(name, &labels);
  labels += '"';
  return labels;
}

// Every meter's slot starts null until its first publish.
SnapshotBoard::SnapshotBoard(std::size_t meters, double interval_s) : meters_(meters), interval_s_(interval_s) {}

void SnapshotBoard::publish(std::shared_ptr<const MeterSnapshot> meter) {
  const std::size_t index = meter->index;
  std::shared_ptr<const MeterSnapshot> old;  // released outside the lock
  // The lock is declared after old, so it is destroyed first: the mutex is released before the
  // replaced snapshot is freed.
  std::lock_guard<std::mutex> lock(mutex_);
  // A snapshot whose index lies beyond the board is dropped.
  if (index >= meters_.size()) return;
  old = std::move(meters_[index]);
  meters_[index] = std::move(meter);
}

std::vector<std::shared_ptr<const MeterSnapshot>> SnapshotBoard::meters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copies only the pointers, so a reader keeps its snapshots alive even after they are replaced.
  return meters_;
}

void SnapshotPublisher::round_ended(const RoundOutcome& round) {
  // Tracks are indexed by the meter's place in this line's order and grow on demand, while the
  // board index adds first_index_.
  if (round.index >= tracks_.size()) tracks_.resize(round.index + 1);
  Track& track = tracks_[round.index];

  // Copying the last snapshot carries forward the data of the last completed round through rounds
  // that were abandoned.
  auto next = track.last ? std::make_shared<MeterSnapshot>(*track.last) : std::make_shared<MeterSnapshot>();
  // Identity and labels are set once, on the first snapshot, and every later copy inherits them.
  if (!track.last) {
    next->index = first_index_ + round.index;
    next->line = round.line;
    next->slave = round.slave;
    next->name = round.name;
    next->labels = metric_labels(round.line, round.slave, round.name);
  }
  next->health = round.health;
  next->health.has_round = true;
  next->health.last_round_s = round.wall_s;
  next->health.wire_s = round.wire_s;

  if (round.completed) {
    next->has_data = true;
    next->view_text = round.view_text;
    // Cleared because view_numbers leaves update_time as it was when the view has no time string.
    next->update_time.clear();
    next->values = view_numbers(round.view_text, &next->update_time);
    next->completed_at = round.ended_at;
    // The steady-clock moment the round ended: its start plus its wall time.
    next->completed_mono = round.started + std::chrono::duration_cast<MonoClock::duration>(
                                               std::chrono::duration<double>(round.wall_s));
    // Zero on the first completed round. Example: completed rounds starting at 100 s and 112 s
    // give a 12 s period. Abandoned rounds do not move last_start, so they lengthen the period.
    next->period_s = track.last_start == MonoClock::time_point{}
                         ? 0
                         : std::chrono::duration<double>(round.started - track.last_start).count();
    track.last_start = round.started;

    const double now_s = seconds_since_epoch(round.ended_at);
    while (!track.chart.empty() && track.chart.front().time_s < now_s - kChartSpanS) track.chart.pop_front();
    // A point is added only when at least kChartSpacingS has passed. With rounds every 2 s from
    // t=0, points land at 0, 6, 12 and so on.
    if (track.chart.empty() || now_s - track.chart.back().time_s >= kChartSpacingS) {
      ChartPoint point;
      point.time_s = now_s;
      for (std::size_t i = 0; i < kChartValues; ++i) {
        // An absent value charts as 0, because as_double returns the zero real.
        point.values[i] = static_cast<float>(next->values[kChartRows[i]].as_double());
      }
      track.chart.push_back(point);
      // The shared chart is rebuilt only when a point is added; otherwise the copy keeps the
      // previous snapshot's chart.
      next->chart = std::make_shared<const std::vector<ChartPoint>>(track.chart.begin(), track.chart.end());
    }
  }
  // Kept before next is moved, so the next round copies from this snapshot.
  track.last = next;
  board_.publish(std::move(next));
}

}  // namespace runner
