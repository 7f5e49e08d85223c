/*
 * Renders the board's meter snapshots as the JSON bodies of GET /api/meters and GET /api/chart,
 * each into a caller-owned string that is cleared first. render_meters_json writes the units table
 * once and then one object per snapshot through meter_json, which nests the energy, alarms and
 * health objects built by the helpers above it. render_chart_json writes the series names once and
 * then each meter's chart points. Both skip null entries in the list, so such a meter is absent
 * from the body rather than written as null.
 */
#include "runner/outputs/http/meters_json.h"

#include "runner/core/json_text.h"
#include "runner/core/time_text.h"
#include "runner/polling/alarm_text.h"

namespace runner {

namespace {

// Health is written whether or not the meter has data. last_round_ms stays null until has_round,
// while wire_ms is always a number; both are seconds scaled by kMsPerS.
void health_json(JsonOut& json, const MeterSnapshot& meter) {
  json.begin_object();
  json.key("rounds_completed").number(meter.counts.rounds_completed);
  json.key("rounds_abandoned").number(meter.counts.rounds_abandoned);
  json.key("line_errors");
  meter.counts.errors.write_json(json);
  json.key("skipped").boolean(meter.counts.skipped);
  json.key("last_round_ms");
  if (meter.has_round) {
    json.number(meter.last_round_s * kMsPerS);
  } else {
    json.null();
  }
  json.key("wire_ms").number(meter.wire_s * kMsPerS);
  json.end_object();
}

// Reads ms as milliseconds from WallClock's epoch and returns iso_time's text for that point; the
// demand windows keep their bounds this way.
std::string local_time(int64_t ms) {
  return iso_time(WallClock::time_point(std::chrono::milliseconds(ms)), 0);
}

// A window's demand and when it started and ended; null without one.
void window_json(JsonOut& json, const char* name, const std::optional<energy::DemandWindow>& window) {
  json.key(name);
  if (!window) {
    json.null();
    return;
  }
  json.begin_object();
  // demand_kw shapes the stored kW figure, and /metrics builds its watt samples from the same
  // call, so the two outputs agree.
  json.key("kw").decimal(demand_kw(window->kw));
  json.key("start").string(local_time(window->start_ms));
  json.key("end").string(local_time(window->end_ms));
  json.end_object();
}

void energy_json(JsonOut& json, const EnergyReadout& energy) {
  json.begin_object();
  json.key("withheld").begin_array();
  for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
    if (energy.withheld.test(i)) json.string(json_view::kRows[i].name);
  }
  json.end_array();
  // Integer division: 900000 ms gives 900, and a window that is not a whole number of seconds is
  // cut down.
  json.key("demand_window_s").number(energy.demand_window_ms / 1000);
  window_json(json, "demand", energy.demand.current);
  window_json(json, "demand_last", energy.demand.last);
  window_json(json, "demand_month_max", energy.demand.period_max);
  json.key("held_rounds").number(static_cast<int64_t>(energy.held_rounds));
  json.key("resets").number(static_cast<int64_t>(energy.resets_total));
  json.end_object();
}

// The meter's raised alarms, in the kinds' order.
void alarms_json(JsonOut& json, const MeterSnapshot& meter) {
  json.begin_array();
  for (const alarms::AlarmState& alarm : meter.alarms) {
    // Alarms that are not raised are left out here, whereas /metrics writes every judged alarm as
    // 0 or 1.
    if (!alarm.active) continue;
    json.begin_object();
    json.key("alarm").string(alarm.alarm);
    json.key("phase").string(alarm.phase);
    json.key("since").string(iso_time(WallClock::time_point(std::chrono::milliseconds(alarm.since_ms)), 0));
    json.key("value").number(alarm.value);
    json.key("limit").number(alarm.limit);
    json.key("unit").string(alarm_unit(alarm.kind));
    json.end_object();
  }
  json.end_array();
}

void meter_json(JsonOut& json, const MeterSnapshot& meter, double interval_s, MonoClock::time_point now) {
  json.begin_object();
  json.key("line").string(meter.meter->line);
  json.key("slave").number(meter.meter->slave);
  json.key("name").string(meter.meter->display_name());
  json.key("label").string(meter.meter->label());
  json.key("simulated").boolean(meter.meter->simulated);
  json.key("current").boolean(is_current(meter, interval_s, now));
  if (meter.has_data) {
    json.key("age_s").number(data_age_s(meter, now));
    json.key("last_round").string(iso_time(meter.completed_at, 0));
    json.key("update_time").string(meter.update_time);
    json.key("values").begin_object();
    for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
      // A row is keyed only if it carries a value and the meter publishes it; an unpublished row
      // is missing, not null.
      if (has_value(json_view::kRows[i]) && meter.publishes(i))
        json.key(json_view::kRows[i].name).decimal(meter.values[i]);
    }
    json.end_object();
    json.key("energy");
    if (meter.energy) {
      energy_json(json, *meter.energy);
    } else {
      json.null();
    }
    // The view as the device returned it: JSON already (null if it was not).
    json.key("view");
    // raw inserts view_text unchanged, so the whole body is valid JSON only while view_text is; an
    // empty text stands for no view.
    if (meter.view_text.empty()) {
      json.null();
    } else {
      json.raw(meter.view_text);
    }
  } else {
    // Before the first data, every key a data-bearing meter has is still written, as null, so
    // readers test for null rather than for a missing key.
    for (const char* key : {"age_s", "last_round", "update_time", "values", "energy", "view"}) json.key(key).null();
  }
  json.key("alarms");
  alarms_json(json, meter);
  json.key("health");
  health_json(json, meter);
  json.end_object();
}

}  // namespace

void render_meters_json(const std::vector<std::shared_ptr<const MeterSnapshot>>& meters, double interval_s,
                        MonoClock::time_point now, std::string* out) {
  // Cleared first, so a reused buffer holds only this body; the reserve estimates 4 kB a meter
  // plus 1 kB for the head.
  out->clear();
  out->reserve(1024 + meters.size() * 4096);
  JsonOut json(out);
  json.begin_object();
  json.key("interval_s").number(interval_s);
  json.key("units").begin_object();
  for (const json_view::Row& row : json_view::kRows) json.key(row.name).string(row.unit);
  json.end_object();
  json.key("meters").begin_array();
  for (const auto& meter : meters) {
    if (meter) meter_json(json, *meter, interval_s, now);
  }
  json.end_array();
  json.end_object();
}

void render_chart_json(const std::vector<std::shared_ptr<const MeterSnapshot>>& meters, std::string* out) {
  out->clear();
  JsonOut json(out);
  json.begin_object();
  json.key("series").begin_array();
  for (const char* name : kChartNames) json.string(name);
  json.end_array();
  json.key("meters").begin_array();
  for (const auto& meter : meters) {
    if (!meter) continue;
    json.begin_object();
    json.key("line").string(meter->meter->line);
    json.key("slave").number(meter->meter->slave);
    json.key("name").string(meter->meter->display_name());
    json.key("points").begin_array();
    if (meter->chart) {
      for (const ChartPoint& point : *meter->chart) {
        // One array per point: time_s first, then each of the point's values; the series array
        // written above names the columns after the time.
        json.begin_array();
        json.number(point.time_s);
        for (float value : point.values) json.number(value);
        json.end_array();
      }
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();
  json.end_object();
}

}  // namespace runner
