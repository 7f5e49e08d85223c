#include "runner/outputs/mqtt/discovery.h"

#include <cstring>

#include <json/value.h>
#include <json/writer.h>

#include "adw300/json_view_rows.h"
#include "runner/polling/alarm_text.h"
#include "version/version.h"

namespace runner::mqtt {

namespace {

// What Home Assistant is told about a value of each unit. Energy counters
// only rise; everything else is a momentary measurement. Reactive energy has
// a class of its own, so the energy dashboard does not offer it as grid
// consumption.
struct SensorClass {
  const char* unit;
  const char* device_class;  // "" for none
  const char* state_class;
  bool counter;  // an energy counter, whose withheld readings the state leaves out
};
constexpr SensorClass kSensorClasses[] = {
    {json_view::kVolts, "voltage", "measurement", false},
    {json_view::kAmperes, "current", "measurement", false},
    {json_view::kKilowatts, "power", "measurement", false},
    {json_view::kKilovars, "reactive_power", "measurement", false},
    {json_view::kKilovoltAmperes, "apparent_power", "measurement", false},
    {json_view::kHertz, "frequency", "measurement", false},
    {json_view::kCelsius, "temperature", "measurement", false},
    {json_view::kKilowattHours, "energy", "total_increasing", true},
    {json_view::kKilovarHours, "reactive_energy", "total_increasing", true},
};
// The view's only unitless real numbers are power factors (0..1, no unit).
constexpr SensorClass kPowerFactor = {json_view::kNoUnit, "power_factor", "measurement", false};

// The demand members of the state (payloads.h): kW, in the state only once
// the meter has a demand.
struct DemandSensor {
  const char* name;  // the state's member, and the sensor's name in unique ids
  const char* title;
};
constexpr DemandSensor kDemandSensors[] = {
    {"demand_kw", "Demand"},
    {"demand_last_kw", "Demand last window"},
    {"demand_month_max_kw", "Demand month maximum"},
};

// A member the state may leave out reads as "", which Home Assistant ignores
// for a numeric sensor: the sensor keeps its last value. A total_increasing
// counter never sees a withheld reading.
std::string value_template(const char* name, bool may_be_absent) {
  return std::string("{{ value_json.") + name + (may_be_absent ? " | default('') }}" : " }}");
}

const SensorClass* sensor_class(const json_view::Row& row) {
  if (row.kind == json_view::RowKind::kReal && std::strcmp(row.unit, json_view::kNoUnit) == 0) return &kPowerFactor;
  for (const SensorClass& sensor : kSensorClasses) {
    if (std::strcmp(sensor.unit, row.unit) == 0) return &sensor;
  }
  return nullptr;
}

// Each entity's name in Home Assistant, by the member's ASCII name; Home
// Assistant shows it after the device's ("ADW300 slave1 Phase A voltage").
struct EntityName {
  const char* member;
  const char* words;
};
constexpr EntityName kEntityNames[] = {
    {"voltage_ratio", "Voltage transformer ratio"},
    {"current_ratio", "Current transformer ratio"},
    {"temperature_n", "Neutral temperature"},
    {"voltage_a", "Phase A voltage"},
    {"voltage_b", "Phase B voltage"},
    {"voltage_c", "Phase C voltage"},
    {"line_voltage_ab", "Line AB voltage"},
    {"line_voltage_bc", "Line BC voltage"},
    {"line_voltage_ca", "Line CA voltage"},
    {"current_a", "Phase A current"},
    {"current_b", "Phase B current"},
    {"current_c", "Phase C current"},
    {"current_vector_sum", "Current vector sum"},
    {"active_power_a", "Phase A active power"},
    {"active_power_b", "Phase B active power"},
    {"active_power_c", "Phase C active power"},
    {"active_power_total", "Total active power"},
    {"reactive_power_a", "Phase A reactive power"},
    {"reactive_power_b", "Phase B reactive power"},
    {"reactive_power_c", "Phase C reactive power"},
    {"reactive_power_total", "Total reactive power"},
    {"apparent_power_a", "Phase A apparent power"},
    {"apparent_power_b", "Phase B apparent power"},
    {"apparent_power_c", "Phase C apparent power"},
    {"apparent_power_total", "Total apparent power"},
    {"power_factor_a", "Phase A power factor"},
    {"power_factor_b", "Phase B power factor"},
    {"power_factor_c", "Phase C power factor"},
    {"power_factor_total", "Total power factor"},
    {"di1", "DI 1"},
    {"di2", "DI 2"},
    {"di3", "DI 3"},
    {"di4", "DI 4"},
    {"frequency", "Frequency"},
    {"energy_active_combined", "Combined active energy"},
    {"energy_active_import", "Imported active energy"},
    {"energy_active_export", "Exported active energy"},
    {"energy_reactive_import", "Imported reactive energy"},
    {"energy_reactive_export", "Exported reactive energy"},
    {"energy_active_combined_a", "Phase A combined active energy"},
    {"energy_active_import_a", "Phase A imported active energy"},
    {"energy_active_export_a", "Phase A exported active energy"},
    {"energy_reactive_import_a", "Phase A imported reactive energy"},
    {"energy_reactive_export_a", "Phase A exported reactive energy"},
    {"energy_active_combined_b", "Phase B combined active energy"},
    {"energy_active_import_b", "Phase B imported active energy"},
    {"energy_active_export_b", "Phase B exported active energy"},
    {"energy_reactive_import_b", "Phase B imported reactive energy"},
    {"energy_reactive_export_b", "Phase B exported reactive energy"},
    {"energy_active_combined_c", "Phase C combined active energy"},
    {"energy_active_import_c", "Phase C imported active energy"},
    {"energy_active_export_c", "Phase C exported active energy"},
    {"energy_reactive_import_c", "Phase C imported reactive energy"},
    {"energy_reactive_export_c", "Phase C exported reactive energy"},
};

constexpr const char* entity_name(const char* member) {
  for (const EntityName& entry : kEntityNames) {
    if (json_view::same_text(entry.member, member)) return entry.words;
  }
  return nullptr;
}

// Every member but the time stamp is an entity, so every one has a name.
constexpr bool every_entity_named() {
  for (const json_view::Row& row : json_view::kRows) {
    if (row.kind != json_view::RowKind::kTime && entity_name(row.name) == nullptr) return false;
  }
  return true;
}
static_assert(every_entity_named(), "a view member without an entity name");

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// "phase_loss_c" -> "Phase loss c"
std::string display_name(const std::string& ascii_name) {
  std::string name = ascii_name;
  for (char& c : name) {
    if (c == '_') c = ' ';
  }
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// The same device in every config of a meter, its values' and its alarms':
// Home Assistant keeps one device per identifier.
Json::Value device(const std::string& node_id, const std::string& meter, bool simulated) {
  Json::Value device(Json::objectValue);
  device["identifiers"].append(node_id);
  device["name"] = "ADW300 " + meter;
  device["manufacturer"] = "Acrel";
  device["model"] = simulated ? "simulated meter" : "ADW300";
  // The runner's --version line: which build publishes, to the commit.
  device["sw_version"] = version::version_line("adw300-host");
  return device;
}

Json::Value availability(const Topics& topics, const std::string& meter) {
  Json::Value list(Json::arrayValue);
  for (const std::string& topic : {topics.status(), topics.availability(meter)}) {
    Json::Value entry(Json::objectValue);
    entry["topic"] = topic;
    list.append(entry);
  }
  return list;
}

}  // namespace

std::vector<Message> discovery_configs(const std::string& discovery_prefix, const Topics& topics,
                                       const std::string& meter, bool simulated) {
  std::vector<Message> configs;
  const std::string node_id = topics.node_id(meter);
  for (const json_view::Row& row : json_view::kRows) {
    const bool di = row.kind == json_view::RowKind::kDiBit;
    const bool ratio = row.kind == json_view::RowKind::kRatio;
    const SensorClass* sensor = sensor_class(row);
    if (!di && !ratio && !sensor) continue;  // the time stamp: the state's own "time" says it

    Json::Value config(Json::objectValue);
    config["name"] = entity_name(row.name);
    config["unique_id"] = node_id + "_" + row.name;
    config["object_id"] = node_id + "_" + row.name;
    config["state_topic"] = topics.state(meter);
    config["value_template"] = value_template(row.name, sensor != nullptr && sensor->counter);
    config["availability"] = availability(topics, meter);
    config["availability_mode"] = "all";
    config["device"] = device(node_id, meter, simulated);
    if (di) {
      config["payload_on"] = "1";
      config["payload_off"] = "0";
    } else if (ratio) {
      config["entity_category"] = "diagnostic";
    } else {
      if (*sensor->device_class) config["device_class"] = sensor->device_class;
      if (*row.unit) config["unit_of_measurement"] = row.unit;
      config["state_class"] = sensor->state_class;
    }
    const std::string component = di ? "binary_sensor" : "sensor";
    configs.push_back(
        {discovery_prefix + "/" + component + "/" + node_id + "/" + row.name + "/config", compact(config)});
  }
  for (const DemandSensor& demand : kDemandSensors) {
    Json::Value config(Json::objectValue);
    config["name"] = demand.title;
    config["unique_id"] = node_id + "_" + demand.name;
    config["object_id"] = node_id + "_" + demand.name;
    config["state_topic"] = topics.state(meter);
    config["value_template"] = value_template(demand.name, true);
    config["availability"] = availability(topics, meter);
    config["availability_mode"] = "all";
    config["device"] = device(node_id, meter, simulated);
    config["device_class"] = "power";
    config["unit_of_measurement"] = json_view::kKilowatts;
    config["state_class"] = "measurement";
    configs.push_back({discovery_prefix + "/sensor/" + node_id + "/" + demand.name + "/config", compact(config)});
  }
  return configs;
}

std::vector<Message> alarm_discovery_configs(const std::string& discovery_prefix, const Topics& topics,
                                             const std::string& meter, bool simulated,
                                             const std::vector<alarms::AlarmState>& alarms) {
  std::vector<Message> configs;
  const std::string node_id = topics.node_id(meter);
  for (const alarms::AlarmState& alarm : alarms) {
    const std::string slot = alarm_slot(alarm.alarm, alarm.phase);
    const std::string id = node_id + "_alarm_" + slot;
    Json::Value config(Json::objectValue);
    // "Frequency alarm", not "Frequency": the device has a sensor of that name.
    config["name"] = display_name(slot) + " alarm";
    config["unique_id"] = id;
    config["object_id"] = id;
    config["state_topic"] = topics.alarm(meter, slot);
    config["payload_on"] = kAlarmOn;
    config["payload_off"] = kAlarmOff;
    config["device_class"] = "problem";
    config["availability"] = availability(topics, meter);
    config["availability_mode"] = "all";
    config["device"] = device(node_id, meter, simulated);
    configs.push_back({discovery_prefix + "/binary_sensor/" + node_id + "/alarm_" + slot + "/config", compact(config)});
  }
  return configs;
}

}  // namespace runner::mqtt
