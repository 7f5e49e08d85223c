// GET /api/meters and GET /api/chart: what the status page and scripts read.
//
// /api/meters: {"interval_s":1,"units":{"voltage_a":"V",...},"meters":[{
//   "line":"line1","slave":1,"name":"slave 1","label":"slave 1","simulated":false,"current":true,"age_s":0.41,
//   "last_round":"2026-03-05T07:04:09+01:00","update_time":"2026-3-5 7:4:9",
//   "values":{"voltage_a":230,...},          (by name; null before the first round;
//                                             an energy counter's withheld reading left out)
//   "energy":{"withheld":["energy_active_import"],"demand_window_s":900,
//             "demand":{"kw":41.2,"start":..,"end":..},  (the window in progress, so far)
//             "demand_last":{...},"demand_month_max":{...},  (null until there is one)
//             "held_rounds":1,"resets":0},    (null without the energy stage)
//   "view":{...},                            (exactly as code 801 returned it)
//   "alarms":[{"alarm":"phase_loss","phase":"c","since":"2026-03-05T07:04:09+01:00",
//              "value":0,"limit":115,"unit":"V"}],  (the raised ones; [] without)
//   "health":{"rounds_completed":9,"rounds_abandoned":1,
//             "line_errors":{"no-reply":1,...,"echo-mismatch":0},
//             "last_round_ms":402.8,"wire_ms":402.083}}]}
// /api/chart: {"series":["voltage_a",...],"meters":[{"slave":1,"name":"slave 1",
//   "points":[[unix_s,v1,...],...]}]}, the last hour, oldest first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runner/outputs/http/snapshot.h"

namespace runner {

void render_meters_json(const std::vector<std::shared_ptr<const MeterSnapshot>>& meters, double interval_s,
                        MonoClock::time_point now, std::string* out);

void render_chart_json(const std::vector<std::shared_ptr<const MeterSnapshot>>& meters, std::string* out);

}  // namespace runner
