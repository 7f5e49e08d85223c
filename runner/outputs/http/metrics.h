// GET /metrics: the Prometheus text exposition format (version 0.0.4).
// Per meter, each view member as a gauge or a counter named in Prometheus'
// conventions (base units, or the unit in the name), labelled with the
// meter's slave and name and, where it has one, the phase; then the meter's
// demand and its energy guard's counts; then its line health. An energy
// counter's withheld reading (runner/stages/energy_stage.h) has no sample. A
// meter whose data is not current (runner/snapshot.h) has its health series
// only, so a stale value never looks current. With alarms, every alarm a
// meter is judged for as adw300_alarm_active{alarm,phase} 0 or 1, and
// adw300_meter_up from its meter_down alarm.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runner/outputs/http/snapshot.h"

namespace runner {

constexpr const char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

void render_metrics(const std::vector<std::shared_ptr<const MeterSnapshot>>& meters, double interval_s,
                    MonoClock::time_point now, std::string* out);

// The family and extra label (`phase="a"`, or "") of a view member's series;
// family null for the member that has none (the time text).
struct MetricSeries {
  const char* family = nullptr;
  const char* label = "";
};
MetricSeries metric_series_of(const char* row_name);

}  // namespace runner
