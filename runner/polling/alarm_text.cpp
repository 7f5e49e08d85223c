/*
 * Formats an alarm change two ways: a JSON object written field by field through JsonOut, and one
 * line of words built from the meter's label, the alarm, its phase, value and limit. Units come
 * from kUnits, indexed by the AlarmKind value; a compile-time check keeps its length and order
 * matched to alarms::kKinds, so alarm_unit can index it directly. Change times arrive as
 * milliseconds since the WallClock epoch and are printed as ISO time to the millisecond.
 */
#include "runner/polling/alarm_text.h"

#include <cstdio>

#include "runner/core/time_text.h"

namespace runner {

namespace {

using alarms::AlarmKind;

// The unit of the value each kind's evaluator reports, in AlarmKind's order.
struct KindUnit {
  AlarmKind kind;
  const char* unit;
};
constexpr KindUnit kUnits[] = {
    {AlarmKind::kUndervoltage, "V"},     {AlarmKind::kOvervoltage, "V"},     {AlarmKind::kPhaseLoss, "V"},
    {AlarmKind::kVoltageUnbalance, "%"}, {AlarmKind::kCurrentUnbalance, "%"}, {AlarmKind::kLowPowerFactor, ""},
    {AlarmKind::kFrequency, "Hz"},       {AlarmKind::kOverTemperature, "°C"}, {AlarmKind::kMeterDown, "rounds"},
};

// Both the count and every position must match, so adding a kind to AlarmKind without a unit here
// fails the build.
constexpr bool one_unit_per_kind() {
  if (sizeof kUnits / sizeof kUnits[0] != alarms::kKindCount) return false;
  for (std::size_t i = 0; i < alarms::kKindCount; ++i) {
    if (kUnits[i].kind != alarms::kKinds[i].kind) return false;
  }
  return true;
}
static_assert(one_unit_per_kind(), "kUnits lists every kind once, in AlarmKind's order");

std::string change_time(int64_t time_ms) {
  // The 3 asks iso_time for three fractional digits, to the millisecond.
  return iso_time(WallClock::time_point(std::chrono::milliseconds(time_ms)), 3);
}

// A value for people: six significant digits (229.8, 2.04082, 0.62).
std::string quantity(double value, const char* unit) {
  char text[48];
  // %.6g keeps six significant digits: 229.8 stays 229.8, 2.0408163 becomes 2.04082, and 1234567
  // becomes 1.23457e+06.
  std::snprintf(text, sizeof text, "%.6g", value);
  // An empty unit adds no trailing space: 0.62 with "" gives "0.62", 229.8 with "V" gives "229.8
  // V".
  return std::string(text) + (*unit != '\0' ? std::string(" ") + unit : std::string());
}

}  // namespace

const char* alarm_unit(alarms::AlarmKind kind) {
  // Safe only because of the static_assert above: a kind's numeric value is its position in
  // kUnits.
  return kUnits[static_cast<std::size_t>(kind)].unit;
}

std::string alarm_slot(const char* alarm, const char* phase) {
  // ("phase_loss", "c") gives "phase_loss_c"; ("frequency", "") gives "frequency".
  return *phase == '\0' ? std::string(alarm) : std::string(alarm) + "_" + phase;
}

void write_alarm_change(JsonOut& json, const MeterIdentity& meter, const alarms::AlarmChange& change) {
  json.begin_object();
  json.key("event").string("alarm");
  json.key("state").string(change.raised ? "raised" : "cleared");
  json.key("alarm").string(change.alarm);
  json.key("phase").string(change.phase);
  json.key("line").string(meter.line);
  json.key("slave").number(meter.slave);
  json.key("name").string(meter.name);
  json.key("value").number(change.value);
  json.key("limit").number(change.limit);
  json.key("unit").string(alarm_unit(change.kind));
  json.key("time").string(change_time(change.time_ms));
  json.end_object();
}

std::string alarm_change_json(const MeterIdentity& meter, const alarms::AlarmChange& change) {
  std::string text;
  // JsonOut appends to text through the pointer, so text holds the whole object once the write
  // returns.
  JsonOut json(&text);
  write_alarm_change(json, meter, change);
  return text;
}

std::string alarm_change_words(const MeterIdentity& meter, const alarms::AlarmChange& change) {
  const char* unit = alarm_unit(change.kind);
  std::string words = meter.label() + ": " + change.alarm + (change.raised ? " raised" : " cleared");
  // The phase part is left out for alarms whose phase is empty.
  if (*change.phase != '\0') words += std::string(" on phase ") + change.phase;
  return words + ": " + quantity(change.value, unit) + ", limit " + quantity(change.limit, unit) + " (" +
         change_time(change.time_ms) + ")";
}

}  // namespace runner
