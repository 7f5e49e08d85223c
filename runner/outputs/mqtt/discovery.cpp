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
// only rise; everything else is a momentary measurement. Reactive energy
// (kvarh) has no device class in most Home Assistant versions: the unit alone.
struct SensorClass {
  const char* unit;
  const char* device_class;  // "" for none
  const char* state_class;
};
constexpr SensorClass kSensorClasses[] = {
    {json_view::kVolts, "voltage", "measurement"},
    {json_view::kAmperes, "current", "measurement"},
    {json_view::kKilowatts, "power", "measurement"},
    {json_view::kKilovars, "reactive_power", "measurement"},
    {json_view::kKilovoltAmperes, "apparent_power", "measurement"},
    {json_view::kHertz, "frequency", "measurement"},
    {json_view::kCelsius, "temperature", "measurement"},
    {json_view::kKilowattHours, "energy", "total_increasing"},
    {json_view::kKilovarHours, "", "total_increasing"},
};
// The view's only unitless real numbers are power factors (0..1, no unit).
constexpr SensorClass kPowerFactor = {json_view::kNoUnit, "power_factor", "measurement"};

const SensorClass* sensor_class(const json_view::Row& row) {
  if (row.kind == json_view::RowKind::kReal && std::strcmp(row.unit, json_view::kNoUnit) == 0) return &kPowerFactor;
  for (const SensorClass& sensor : kSensorClasses) {
    if (std::strcmp(sensor.unit, row.unit) == 0) return &sensor;
  }
  return nullptr;
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// "voltage_a" -> "Voltage a"
std::string display_name(const char* ascii_name) {
  std::string name = ascii_name;
  for (char& c : name) {
    if (c == '_') c = ' ';
  }
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

std::string node_id_of(const Topics& topics, const DiscoveredMeter& meter) {
  return topics.prefix() + "_" + meter.name;
}

Json::Value device(const std::string& node_id, const DiscoveredMeter& meter) {
  Json::Value device(Json::objectValue);
  device["identifiers"].append(node_id);
  device["name"] = "ADW300 " + meter.name;
  device["manufacturer"] = "Acrel";
  device["model"] = "ADW300";
  // The runner's --version line: which build publishes, to the commit.
  device["sw_version"] = version::version_line("adw300-host");
  return device;
}

Json::Value availability(const Topics& topics, const DiscoveredMeter& meter) {
  Json::Value list(Json::arrayValue);
  for (const std::string& topic : {topics.status(), topics.availability(meter.name)}) {
    Json::Value entry(Json::objectValue);
    entry["topic"] = topic;
    list.append(entry);
  }
  return list;
}

}  // namespace

std::vector<Message> discovery_configs(const std::string& discovery_prefix, const Topics& topics,
                                       const std::vector<DiscoveredMeter>& meters) {
  std::vector<Message> configs;
  for (const DiscoveredMeter& meter : meters) {
    const std::string node_id = node_id_of(topics, meter);
    for (const json_view::Row& row : json_view::kRows) {
      const bool di = row.kind == json_view::RowKind::kDiBit;
      const bool ratio = row.kind == json_view::RowKind::kRatio;
      const SensorClass* sensor = sensor_class(row);
      if (!di && !ratio && !sensor) continue;  // the time stamp: the state's own "time" says it

      Json::Value config(Json::objectValue);
      config["name"] = display_name(row.name);
      config["unique_id"] = node_id + "_" + row.name;
      config["object_id"] = node_id + "_" + row.name;
      config["state_topic"] = topics.state(meter.name);
      config["value_template"] = std::string("{{ value_json.") + row.name + " }}";
      config["availability"] = availability(topics, meter);
      config["availability_mode"] = "all";
      config["device"] = device(node_id, meter);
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
      configs.push_back({discovery_prefix + "/" + component + "/" + node_id + "/" + row.name + "/config", compact(config)});
    }
  }
  return configs;
}

std::vector<Message> alarm_discovery_configs(const std::string& discovery_prefix, const Topics& topics,
                                             const DiscoveredMeter& meter,
                                             const std::vector<alarms::AlarmState>& alarms) {
  std::vector<Message> configs;
  const std::string node_id = node_id_of(topics, meter);
  for (const alarms::AlarmState& alarm : alarms) {
    const std::string slot = alarm_slot(alarm.alarm, alarm.phase);
    const std::string id = node_id + "_alarm_" + slot;
    Json::Value config(Json::objectValue);
    // "Frequency alarm", not "Frequency": the device has a sensor of that name.
    config["name"] = display_name(slot.c_str()) + " alarm";
    config["unique_id"] = id;
    config["object_id"] = id;
    config["state_topic"] = topics.alarm(meter.name, slot);
    config["payload_on"] = kAlarmOn;
    config["payload_off"] = kAlarmOff;
    config["device_class"] = "problem";
    config["availability"] = availability(topics, meter);
    config["availability_mode"] = "all";
    config["device"] = device(node_id, meter);
    configs.push_back({discovery_prefix + "/binary_sensor/" + node_id + "/alarm_" + slot + "/config", compact(config)});
  }
  return configs;
}

}  // namespace runner::mqtt
