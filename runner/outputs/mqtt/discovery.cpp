#include "runner/outputs/mqtt/discovery.h"

#include <cstring>

#include <json/value.h>
#include <json/writer.h>

#include "adw300/json_view_rows.h"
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
    {json_view::kKilovarHours, "", "total_increasing", true},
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
    const std::string node_id = topics.prefix() + "_" + meter.name;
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
      config["value_template"] = value_template(row.name, sensor != nullptr && sensor->counter);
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
    for (const DemandSensor& demand : kDemandSensors) {
      Json::Value config(Json::objectValue);
      config["name"] = demand.title;
      config["unique_id"] = node_id + "_" + demand.name;
      config["object_id"] = node_id + "_" + demand.name;
      config["state_topic"] = topics.state(meter.name);
      config["value_template"] = value_template(demand.name, true);
      config["availability"] = availability(topics, meter);
      config["availability_mode"] = "all";
      config["device"] = device(node_id, meter);
      config["device_class"] = "power";
      config["unit_of_measurement"] = json_view::kKilowatts;
      config["state_class"] = "measurement";
      configs.push_back({discovery_prefix + "/sensor/" + node_id + "/" + demand.name + "/config", compact(config)});
    }
  }
  return configs;
}

}  // namespace runner::mqtt
