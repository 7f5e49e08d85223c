/*
 * Renders snapshots of the meters as JSON text by hand, appending keys and punctuation to a string
 * the caller owns. render_meters_json writes the interval, each row's unit, then one object per
 * non-null snapshot with its values, view and health. render_chart_json writes the series names,
 * then each meter's chart points. Both clear the string first, so one buffer can be reused for
 * every render.
 */
#include "runner/meters_json.h"

#include "runner/log_line.h"
#include "runner/number_text.h"

namespace runner {

namespace {

constexpr double kMsPerS = 1e3;

// The name goes between quotes as it is, with no escaping, followed by the colon.
void key(std::string* out, const char* name) {
  *out += '"';
  *out += name;
  *out += "\":";
}

void health_json(const MeterHealth& health, std::string* out) {
  *out += '{';
  key(out, "rounds_completed");
  append_number(out, static_cast<int64_t>(health.rounds_completed));
  *out += ',';
  key(out, "rounds_abandoned");
  append_number(out, static_cast<int64_t>(health.rounds_abandoned));
  *out += ',';
  key(out, "line_errors");
  *out += '{';
  // line_errors[kind] holds the count for LineError value kind + 1.
  for (std::size_t kind = 0; kind < kLineErrorKinds; ++kind) {
    if (kind > 0) *out += ',';
    key(out, error_key(static_cast<LineError>(kind + 1)));
    append_number(out, static_cast<int64_t>(health.line_errors[kind]));
  }
  *out += "},";
  key(out, "last_round_ms");
  // null until the meter has completed a round.
  if (health.has_round) {
    append_number(out, health.last_round_s * kMsPerS);
  } else {
    *out += "null";
  }
  *out += ',';
  key(out, "wire_ms");
  append_number(out, health.wire_s * kMsPerS);
  *out += '}';
}

void meter_json(const MeterSnapshot& meter, double interval_s, MonoClock::time_point now, std::string* out) {
  *out += '{';
  key(out, "line");
  append_json_string(out, meter.line);
  *out += ',';
  key(out, "slave");
  append_number(out, static_cast<int64_t>(meter.slave));
  *out += ',';
  key(out, "name");
  append_json_string(out, meter.name);
  *out += ',';
  key(out, "current");
  *out += is_current(meter, interval_s, now) ? "true" : "false";
  *out += ',';
  // A meter without data still gets every key, each set to null.
  if (meter.has_data) {
    key(out, "age_s");
    append_number(out, data_age_s(meter, now));
    *out += ',';
    key(out, "last_round");
    append_json_string(out, iso_time(meter.completed_at, 0));
    *out += ',';
    key(out, "update_time");
    append_json_string(out, meter.update_time);
    *out += ',';
    key(out, "values");
    *out += '{';
    bool first = true;
    for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
      // Absent values are left out, so "values" can hold fewer keys than "units".
      if (meter.values[i].kind == ViewNumber::kAbsent) continue;
      if (!first) *out += ',';
      first = false;
      key(out, json_view::kRows[i].name);
      append_number(out, meter.values[i]);
    }
    *out += "},";
    key(out, "view");
    // The view as the device returned it: JSON already (null if it was not).
    *out += meter.view_text.empty() ? "null" : meter.view_text;
  } else {
    *out += "\"age_s\":null,\"last_round\":null,\"update_time\":null,\"values\":null,\"view\":null";
  }
  *out += ',';
  key(out, "health");
  health_json(meter.health, out);
  *out += '}';
}

}  // namespace

void render_meters_json(const std::vector<std::shared_ptr<const MeterSnapshot>>& meters, double interval_s,
                        MonoClock::time_point now, std::string* out) {
  out->clear();
  // Only a capacity guess to avoid repeated growth; the text may be longer.
  out->reserve(1024 + meters.size() * 4096);
  *out += '{';
  key(out, "interval_s");
  append_number(out, interval_s);
  *out += ',';
  key(out, "units");
  *out += '{';
  for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
    if (i > 0) *out += ',';
    key(out, json_view::kRows[i].name);
    append_json_string(out, json_view::kRows[i].unit);
  }
  *out += "},";
  key(out, "meters");
  *out += '[';
  bool first = true;
  for (const auto& meter : meters) {
    // Null snapshots are skipped; `first` keeps commas only between written meters.
    if (!meter) continue;
    if (!first) *out += ',';
    first = false;
    meter_json(*meter, interval_s, now, out);
  }
  *out += "]}";
}

void render_chart_json(const std::vector<std::shared_ptr<const MeterSnapshot>>& meters, std::string* out) {
  out->clear();
  *out += "{\"series\":[";
  for (std::size_t i = 0; i < kChartValues; ++i) {
    if (i > 0) *out += ',';
    append_json_string(out, kChartNames[i]);
  }
  *out += "],\"meters\":[";
  bool first = true;
  for (const auto& meter : meters) {
    if (!meter) continue;
    if (!first) *out += ',';
    first = false;
    *out += "{\"line\":";
    append_json_string(out, meter->line);
    *out += ",\"slave\":";
    append_number(out, static_cast<int64_t>(meter->slave));
    *out += ",\"name\":";
    append_json_string(out, meter->name);
    *out += ",\"points\":[";
    // A meter without a chart still gets an empty "points" array.
    if (meter->chart) {
      bool first_point = true;
      for (const ChartPoint& point : *meter->chart) {
        if (!first_point) *out += ',';
        first_point = false;
        *out += '[';
        append_number(out, point.time_s);
        for (float value : point.values) {
          *out += ',';
          // Each point's float values go through the same ViewNumber formatting as the meters'
          // values.
          append_number(out, ViewNumber{ViewNumber::kReal, 0, value});
        }
        *out += ']';
      }
    }
    *out += "]}";
  }
  *out += "]}";
}

}  // namespace runner
