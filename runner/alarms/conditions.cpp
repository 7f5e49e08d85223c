#include "runner/alarms/conditions.h"

#include <algorithm>
#include <cmath>

namespace runner::alarms {

namespace {

// Exactly 207 V for 230 V and 10 %, where nominal * (1 - 0.1) is not.
double share(double nominal, double pct) {
  return nominal * pct / 100;
}

Observation below(double value, const Edge& edge) {
  if (std::isnan(value)) return {};
  if (value < edge.limit) return {Verdict::kBeyond, value, edge.limit};
  if (value >= edge.clear_at) return {Verdict::kInside, value, edge.limit};
  return {Verdict::kHold, value, edge.limit};
}

Observation above(double value, const Edge& edge) {
  if (std::isnan(value)) return {};
  if (value > edge.limit) return {Verdict::kBeyond, value, edge.limit};
  if (value <= edge.clear_at) return {Verdict::kInside, value, edge.limit};
  return {Verdict::kHold, value, edge.limit};
}

// A phase at or above the loss limit carries voltage (NaN: unknown, not live).
bool live(const Limits& limits, double voltage_v) {
  return voltage_v >= limits.phase_loss_v.limit;
}

bool all_live(const Limits& limits, const Reading& reading) {
  return std::all_of(reading.voltage_v.begin(), reading.voltage_v.end(), [&](double v) { return live(limits, v); });
}

// Largest deviation of the three from their mean, in % of the mean (NaN for
// a mean of 0 or a missing value).
double unbalance_pct(const std::array<double, kPhaseCount>& values) {
  const double mean = (values[0] + values[1] + values[2]) / 3;
  double deviation = 0;
  for (double v : values) deviation = std::max(deviation, std::fabs(v - mean));
  return mean > 0 ? deviation / mean * 100 : kNoValue;
}

Observation undervoltage(const Limits& limits, const Reading& reading, std::size_t phase) {
  const double v = reading.voltage_v[phase];
  // A lost phase is phase_loss's: it neither raises undervoltage nor clears it.
  if (!live(limits, v)) return {};
  return below(v, limits.undervoltage_v);
}

Observation overvoltage(const Limits& limits, const Reading& reading, std::size_t phase) {
  return above(reading.voltage_v[phase], limits.overvoltage_v);
}

Observation phase_loss(const Limits& limits, const Reading& reading, std::size_t phase) {
  // With no phase live the feeder is off (or the meter sees no voltage):
  // that is no lost phase, and says nothing about one lost before.
  bool other_live = false;
  for (std::size_t other = 0; other < kPhaseCount; ++other) {
    if (other != phase && live(limits, reading.voltage_v[other])) other_live = true;
  }
  if (!other_live) return {};
  return below(reading.voltage_v[phase], limits.phase_loss_v);
}

Observation voltage_unbalance(const Limits& limits, const Reading& reading, std::size_t) {
  if (!all_live(limits, reading)) return {};  // a lost phase is phase_loss's
  return above(unbalance_pct(reading.voltage_v), limits.voltage_unbalance_pct);
}

Observation current_unbalance(const Limits& limits, const Reading& reading, std::size_t) {
  const auto& i = reading.current_a;
  if (!((i[0] + i[1] + i[2]) / 3 >= limits.current_unbalance_min_a)) return {};  // light load (or NaN)
  return above(unbalance_pct(i), limits.current_unbalance_pct);
}

Observation low_power_factor(const Limits& limits, const Reading& reading, std::size_t phase) {
  if (!(reading.current_a[phase] >= limits.power_factor_min_a)) return {};  // idle: any power factor means nothing
  return below(std::fabs(reading.power_factor[phase]), limits.power_factor);
}

Observation frequency(const Limits& limits, const Reading& reading, std::size_t) {
  const double f = reading.frequency_hz;
  // Without voltage the meter reads no frequency (0, or whatever it last had).
  if (!(f > 0)) return {};
  if (limits.nominal_voltage_v &&
      std::none_of(reading.voltage_v.begin(), reading.voltage_v.end(), [&](double v) { return live(limits, v); }))
    return {};
  // Each half of the band has its own limit and margin.
  return f < limits.nominal_frequency_hz ? below(f, limits.frequency_low_hz) : above(f, limits.frequency_high_hz);
}

Observation over_temperature(const Limits& limits, const Reading& reading, std::size_t) {
  return above(reading.temperature_c, limits.temperature_c);
}

using Observer = Observation (*)(const Limits&, const Reading&, std::size_t);

// By kind, in AlarmKind's order; meter_down has none.
constexpr Observer kObservers[kKindCount] = {
    undervoltage,     overvoltage, phase_loss,       voltage_unbalance, current_unbalance,
    low_power_factor, frequency,   over_temperature, nullptr,
};

}  // namespace

Limits::Limits(const AlarmSettings& s) : nominal_voltage_v(s.nominal_voltage_v) {
  const double v = s.nominal_voltage_v.value_or(kNoValue);
  const double v_band = share(v, s.voltage_band_pct);
  const double v_margin = share(v, s.voltage_clear_margin_pct);
  undervoltage_v = {v - v_band, v - v_band + v_margin};
  overvoltage_v = {v + v_band, v + v_band - v_margin};
  phase_loss_v = {share(v, s.phase_loss_pct), share(v, s.phase_loss_pct) + v_margin};
  voltage_unbalance_pct = {s.voltage_unbalance_pct, s.voltage_unbalance_pct - s.voltage_unbalance_clear_margin_pct};
  current_unbalance_pct = {s.current_unbalance_pct, s.current_unbalance_pct - s.current_unbalance_clear_margin_pct};
  current_unbalance_min_a = s.current_unbalance_min_current_a;
  power_factor = {s.power_factor_min, s.power_factor_min + s.power_factor_clear_margin};
  power_factor_min_a = s.power_factor_min_current_a;
  const double f = s.nominal_frequency_hz;
  nominal_frequency_hz = f;
  const double f_band = share(f, s.frequency_band_pct);
  const double f_margin = share(f, s.frequency_clear_margin_pct);
  frequency_low_hz = {f - f_band, f - f_band + f_margin};
  frequency_high_hz = {f + f_band, f + f_band - f_margin};
  temperature_c = {s.temperature_max_c, s.temperature_max_c - s.temperature_clear_margin_c};
}

Observation observe(AlarmKind kind, const Limits& limits, const Reading& reading, std::size_t phase) {
  const Observer observer = kObservers[static_cast<std::size_t>(kind)];
  return observer ? observer(limits, reading, phase) : Observation{};
}

}  // namespace runner::alarms
