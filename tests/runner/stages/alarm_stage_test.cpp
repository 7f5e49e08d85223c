// The alarm stage on rounds made here: it reads each quantity from its own
// row of the round's exact values, keeps one evaluator per meter, and leaves
// on each round what changed and every alarm's state after it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adw300/json_view_rows.h"
#include "runner/stages/alarm_stage.h"

namespace runner {
namespace {

using json_view::index_of_name;

// A healthy round of a 230 V feeder, at the meter's resolution: voltages in
// 0.1 V, currents in 0.01 A, power factors in 0.001, 0.01 Hz, 0.1 °C.
MeterValues healthy_values() {
  MeterValues values{};
  const auto set = [&values](const char* name, int64_t units, uint8_t decimals) {
    values[index_of_name(name)] = Decimal{units, decimals};
  };
  for (const char* name : {"voltage_a", "voltage_b", "voltage_c"}) set(name, 2301, 1);
  for (const char* name : {"current_a", "current_b", "current_c"}) set(name, 1000, 2);
  for (const char* name : {"power_factor_a", "power_factor_b", "power_factor_c"}) set(name, 950, 3);
  set("frequency", 5000, 2);
  set("temperature_n", 300, 1);
  return values;
}

class Rounds {
 public:
  explicit Rounds(std::size_t meters) {
    for (std::size_t i = 0; i < meters; ++i)
      meters_.push_back(std::make_shared<const MeterIdentity>(MeterIdentity{"line1", static_cast<int>(i + 1), "", false, i}));
  }
  // The meter's next round, `seconds` after the first, completed with
  // `values` or abandoned without.
  std::shared_ptr<RoundEvent> round(std::size_t meter, int seconds, const MeterValues* values) const {
    auto event = std::make_shared<RoundEvent>();
    event->meter = meters_.at(meter);
    event->ended_at = WallClock::time_point(std::chrono::seconds(1'800'000'000 + seconds));
    event->completed = values != nullptr;
    event->has_record = values != nullptr;
    if (values) event->values = *values;
    return event;
  }

 private:
  std::vector<std::shared_ptr<const MeterIdentity>> meters_;
};

alarms::AlarmSettings at_230_v() {
  alarms::AlarmSettings settings;
  settings.nominal_voltage_v = 230;
  settings.raise_s = 0;
  settings.clear_s = 0;
  return settings;
}

std::vector<std::string> changes_of(const RoundEvent& event) {
  std::vector<std::string> changes;
  for (const alarms::AlarmChange& change : event.alarm_changes)
    changes.push_back(std::string(change.raised ? "raised " : "cleared ") + change.alarm + " " + change.phase);
  return changes;
}

// Each quantity the alarms judge, moved alone out of its limits in its own
// row, raises the alarm of that quantity and phase: a row read for another
// phase or quantity raises another or none.
TEST(AlarmStage, EachQuantityIsReadFromItsOwnRow) {
  struct Case {
    const char* row;
    int64_t units;  // at the row's resolution in healthy_values()
    const char* raised;
  };
  const Case cases[] = {
      {"voltage_a", 2000, "raised undervoltage a"},   {"voltage_b", 2600, "raised overvoltage b"},
      {"voltage_c", 2000, "raised undervoltage c"},   {"power_factor_a", 500, "raised low_power_factor a"},
      {"power_factor_b", 500, "raised low_power_factor b"}, {"power_factor_c", 500, "raised low_power_factor c"},
      {"frequency", 5100, "raised frequency "},       {"temperature_n", 800, "raised over_temperature "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    alarms::AlarmSettings settings = at_230_v();
    // Voltage unbalance would follow a single phase's voltage too.
    settings.kinds_enabled[static_cast<std::size_t>(alarms::AlarmKind::kVoltageUnbalance)] = false;
    AlarmStage stage({settings});
    const Rounds rounds(1);
    MeterValues values = healthy_values();
    auto first = rounds.round(0, 0, &values);
    stage.on_round(*first);
    EXPECT_TRUE(first->alarm_changes.empty());
    values[index_of_name(c.row)].units = c.units;
    auto second = rounds.round(0, 1, &values);
    stage.on_round(*second);
    EXPECT_EQ(changes_of(*second), std::vector<std::string>{c.raised});
  }
}

// A phase's current decides whether its power factor is judged: an idle
// phase with a poor power factor raises nothing of its own, only the
// unbalance it makes.
TEST(AlarmStage, EachPhasesCurrentIsReadFromItsOwnRow) {
  const char* const phases[][2] = {{"current_a", "power_factor_a"}, {"current_b", "power_factor_b"},
                                   {"current_c", "power_factor_c"}};
  for (const auto& [current, power_factor] : phases) {
    SCOPED_TRACE(current);
    alarms::AlarmSettings settings = at_230_v();
    settings.kinds_enabled[static_cast<std::size_t>(alarms::AlarmKind::kCurrentUnbalance)] = true;
    AlarmStage stage({settings});
    const Rounds rounds(1);
    MeterValues values = healthy_values();
    values[index_of_name(current)].units = 10;
    values[index_of_name(power_factor)].units = 100;
    auto event = rounds.round(0, 0, &values);
    stage.on_round(*event);
    EXPECT_EQ(changes_of(*event), std::vector<std::string>{"raised current_unbalance "});
  }
}

// Meters are judged apart, each by its own settings; a meter with alarms
// off has none to report; abandoned rounds count toward meter_down.
TEST(AlarmStage, EachMeterHasItsOwnEvaluator) {
  alarms::AlarmSettings off;
  off.enabled = false;
  AlarmStage stage({at_230_v(), at_230_v(), off});
  const Rounds rounds(3);
  MeterValues lost_c = healthy_values();
  lost_c[index_of_name("voltage_c")].units = 0;
  const MeterValues healthy = healthy_values();

  auto lost = rounds.round(0, 0, &lost_c);
  stage.on_round(*lost);
  EXPECT_EQ(changes_of(*lost), std::vector<std::string>{"raised phase_loss c"});

  std::vector<std::string> second_meter;
  for (int i = 0; i < 3; ++i) {
    auto abandoned = rounds.round(1, i, nullptr);
    stage.on_round(*abandoned);
    for (const std::string& change : changes_of(*abandoned)) second_meter.push_back(change);
    EXPECT_EQ(abandoned->alarm_states.size(), lost->alarm_states.size());
  }
  EXPECT_EQ(second_meter, std::vector<std::string>{"raised meter_down "});
  auto back = rounds.round(1, 3, &healthy);
  stage.on_round(*back);
  EXPECT_EQ(changes_of(*back), std::vector<std::string>{"cleared meter_down "});

  auto quiet = rounds.round(2, 0, &lost_c);
  stage.on_round(*quiet);
  EXPECT_TRUE(quiet->alarm_changes.empty());
  EXPECT_TRUE(quiet->alarm_states.empty());

  // The first meter's phase is still lost: its state says so, from when.
  auto still = rounds.round(0, 5, &lost_c);
  stage.on_round(*still);
  EXPECT_TRUE(still->alarm_changes.empty());
  std::vector<std::string> active;
  for (const alarms::AlarmState& state : still->alarm_states) {
    if (state.active) active.push_back(std::string(state.alarm) + " " + state.phase);
  }
  EXPECT_EQ(active, std::vector<std::string>{"phase_loss c"});
}

TEST(AlarmStage, ARoundIsJudgedAtItsEndAndOnlyWithARecord) {
  const Rounds rounds(1);
  const MeterValues values = healthy_values();
  auto completed = rounds.round(0, 7, &values);
  const alarms::Reading reading = alarm_reading(*completed);
  EXPECT_TRUE(reading.completed);
  EXPECT_EQ(reading.time_ms, (1'800'000'000LL + 7) * 1000);
  EXPECT_DOUBLE_EQ(reading.voltage_v[1], 230.1);
  EXPECT_DOUBLE_EQ(reading.current_a[2], 10);
  EXPECT_DOUBLE_EQ(reading.power_factor[0], 0.95);

  completed->has_record = false;
  EXPECT_FALSE(alarm_reading(*completed).completed);
}

}  // namespace
}  // namespace runner
