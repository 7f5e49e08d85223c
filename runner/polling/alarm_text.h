// An alarm raised or cleared, as every output that tells of it writes it:
// one JSON object (the console's line, the store's event, the MQTT event
// topic's payload) and one line for people (the console's table and CSV
// formats):
//   {"event":"alarm","state":"raised","alarm":"phase_loss","phase":"c","line":"line1",
//    "slave":2,"name":"incomer","value":0,"limit":115,"unit":"V",
//    "time":"2026-03-05T07:04:09.125+01:00"}
//   slave 2 (incomer): phase_loss raised on phase c: 0 V, limit 115 V (2026-03-05T07:04:09.125+01:00)
#pragma once

#include <string>

#include "runner/alarms/alarm_evaluator.h"
#include "runner/core/json_text.h"
#include "runner/core/meter_identity.h"

namespace runner {

// The unit of an alarm's value and limit ("V", "%", "Hz", "°C", "rounds";
// "" for the power factor).
const char* alarm_unit(alarms::AlarmKind kind);

// One alarm of a meter as a single name: "phase_loss_c", "frequency" (MQTT
// topics, Home Assistant ids).
std::string alarm_slot(const char* alarm, const char* phase);

void write_alarm_change(JsonOut& json, const MeterIdentity& meter, const alarms::AlarmChange& change);
std::string alarm_change_json(const MeterIdentity& meter, const alarms::AlarmChange& change);
std::string alarm_change_words(const MeterIdentity& meter, const alarms::AlarmChange& change);

}  // namespace runner
