/*
 * Builds the two JSON texts published per meter, a round's state and its health counters. Both
 * open with the same identity members (line, topic level, slave id, time) and are written through
 * JsonOut into a local string that is returned whole.
 */
#include "runner/outputs/mqtt/payloads.h"

#include "runner/core/json_text.h"
#include "runner/core/time_text.h"

namespace runner::mqtt {

namespace {

void demand_member(JsonOut& json, const char* kw_key, const char* end_key,
                   const std::optional<energy::DemandWindow>& window) {
  // A missing window leaves out both its kW and its end, so the key is absent rather than null.
  if (!window) return;
  json.key(kw_key).decimal(demand_kw(window->kw));
  // The window in progress passes a null end_key since it has no end yet; only finished windows
  // get an ISO UTC end.
  if (end_key) json.key(end_key).string(iso_utc(window->end_ms));
}

// The demand where there is one: the window in progress so far, the last
// completed window and the month's highest, each with its end.
void demand_members(JsonOut& json, const EnergyReadout& energy) {
  // Whole seconds by integer division: 900000 ms gives 900.
  json.key("demand_window_s").number(energy.demand_window_ms / 1000);
  demand_member(json, "demand_kw", nullptr, energy.demand.current);
  demand_member(json, "demand_last_kw", "demand_last_end", energy.demand.last);
  demand_member(json, "demand_month_max_kw", "demand_month_max_end", energy.demand.period_max);
}

}  // namespace

std::string state_payload(const RoundEvent& round, const std::string& meter_topic, std::optional<int64_t> seq) {
  std::string payload;
  JsonOut json(&payload);
  json.begin_object();
  json.key("line").string(round.who().line);
  json.key("meter").string(meter_topic);
  json.key("slave").number(round.who().slave);
  if (seq) json.key("seq").number(*seq);
  json.key("time").string(iso_utc(round.ended_at));
  // The index i is shared by kRows and round.values; a row is written only when it carries a value
  // and the round publishes it.
  for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
    if (has_value(json_view::kRows[i]) && round.publishes(i))
      json.key(json_view::kRows[i].name).decimal(round.values[i]);
  }
  if (round.energy) demand_members(json, *round.energy);
  json.key("view");
  // An empty view becomes JSON null; otherwise the text goes in raw, unquoted, so it must already
  // be JSON.
  if (round.view_text.empty()) {
    json.null();
  } else {
    json.raw(round.view_text);
  }
  json.end_object();
  return payload;
}

std::string health_payload(const RoundEvent& round, const std::string& meter_topic, WallClock::time_point time) {
  std::string payload;
  JsonOut json(&payload);
  json.begin_object();
  json.key("line").string(round.who().line);
  json.key("meter").string(meter_topic);
  json.key("slave").number(round.who().slave);
  json.key("time").string(iso_utc(time));
  json.key("rounds_completed").number(round.counts.rounds_completed);
  json.key("rounds_abandoned").number(round.counts.rounds_abandoned);
  json.key("errors");
  round.counts.errors.write_json(json);
  json.key("skipped").boolean(round.counts.skipped);
  json.end_object();
  return payload;
}

}  // namespace runner::mqtt
