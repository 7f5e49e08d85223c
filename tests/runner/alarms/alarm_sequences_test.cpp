// The evaluator fed sequences of rounds, one a second, and the alarms each
// sequence raises and clears. Every round starts from a healthy 230 V feeder
// (10 A and power factor 0.95 per phase, 50 Hz, 30 °C) and changes what its
// segment names. With the defaults at 230 V: undervoltage below 207 V
// (clears from 209.3), overvoltage above 253 V (clears to 250.7), phase loss
// below 115 V (clears from 117.3), voltage unbalance above 2 % (clears to
// 1.5), power factor below 0.85 (clears from 0.87) at 1 A or more, frequency
// outside 49.5-50.5 Hz (clears within 49.6-50.4), temperature above 70 °C
// (clears to 67); raised after 10 s, cleared after 10 s.
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "runner/alarms/alarm_evaluator.h"
#include "runner/alarms/settings_json.h"

namespace runner::alarms {
namespace {

using Values = std::vector<std::pair<std::string, double>>;

// Readings once a second from `from_s` to `to_s`, both included, taking the
// values of `cycle` in turn (one entry: the same every round).
struct Segment {
  int from_s;
  int to_s;
  std::vector<Values> cycle;
};

struct SequenceCase {
  const char* name;
  const char* settings;  // applied over {"nominal_voltage_v": 230}
  std::vector<Segment> segments;
  std::vector<std::string> changes;  // "<time s> raised|cleared <alarm> [<phase>] <value> <limit>"
};
void PrintTo(const SequenceCase& c, std::ostream* out) {
  *out << c.name;
}

const std::map<std::string, std::function<void(Reading&, double)>> kFields = {
    {"va", [](Reading& r, double v) { r.voltage_v[0] = v; }},
    {"vb", [](Reading& r, double v) { r.voltage_v[1] = v; }},
    {"vc", [](Reading& r, double v) { r.voltage_v[2] = v; }},
    {"ia", [](Reading& r, double v) { r.current_a[0] = v; }},
    {"ib", [](Reading& r, double v) { r.current_a[1] = v; }},
    {"ic", [](Reading& r, double v) { r.current_a[2] = v; }},
    {"pfa", [](Reading& r, double v) { r.power_factor[0] = v; }},
    {"pfb", [](Reading& r, double v) { r.power_factor[1] = v; }},
    {"pfc", [](Reading& r, double v) { r.power_factor[2] = v; }},
    {"f", [](Reading& r, double v) { r.frequency_hz = v; }},
    {"temp", [](Reading& r, double v) { r.temperature_c = v; }},
    {"abandoned",
     [](Reading& r, double) {
       r = Reading{r.time_ms, false};
     }},
};

Reading healthy(int64_t time_s) {
  Reading r;
  r.time_ms = time_s * 1000;
  r.completed = true;
  r.voltage_v = {230, 230, 230};
  r.current_a = {10, 10, 10};
  r.power_factor = {0.95, 0.95, 0.95};
  r.frequency_hz = 50;
  r.temperature_c = 30;
  return r;
}

const Values kHealthy{};
const Values kAbandoned{{"abandoned", 0}};
const Values kFeederOff{{"va", 0}, {"vb", 0},  {"vc", 0},  {"ia", 0},  {"ib", 0},
                        {"ic", 0}, {"pfa", 0}, {"pfb", 0}, {"pfc", 0}, {"f", 0}};

std::string text_of(const AlarmChange& change) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%.4g %.4g", change.value, change.limit);
  return std::to_string(change.time_ms / 1000) + (change.raised ? " raised " : " cleared ") + change.alarm +
         (*change.phase ? " " : "") + change.phase + " " + numbers;
}

AlarmSettings settings_of(const char* json) {
  AlarmSettings settings;
  settings.nominal_voltage_v = 230;
  Json::Value object;
  std::string errors;
  const std::string text = json;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &object, &errors)) << errors;
  EXPECT_TRUE(apply_alarm_settings(object, &settings).empty()) << json;
  return settings;
}

std::vector<std::string> run(AlarmEvaluator& evaluator, const std::vector<Segment>& segments) {
  std::vector<std::string> changes;
  for (const Segment& segment : segments) {
    for (int t = segment.from_s; t <= segment.to_s; ++t) {
      Reading reading = healthy(t);
      for (const auto& [field, value] : segment.cycle[(t - segment.from_s) % segment.cycle.size()])
        kFields.at(field)(reading, value);
      for (const AlarmChange& change : evaluator.update(reading)) changes.push_back(text_of(change));
    }
  }
  return changes;
}

// For the cases about one phase's voltage, which unbalances the phases too.
const char kNoUnbalance[] = R"({"voltage_unbalance": false})";

const SequenceCase kCases[] = {
    {"undervoltage_raised_once_held_and_cleared_once_back",
     "{}",
     {{0, 4, {kHealthy}}, {5, 20, {{{"va", 190}}}}, {21, 40, {kHealthy}}},
     // One phase low is an unbalance too: 190/230/230 V, 26.7 V from the mean, 12.3 %.
     {"15 raised undervoltage a 190 207", "15 raised voltage_unbalance 12.31 2", "31 cleared undervoltage a 230 207",
      "31 cleared voltage_unbalance 0 2"}},
    {"overvoltage",
     kNoUnbalance,
     {{0, 4, {kHealthy}}, {5, 20, {{{"vc", 260}}}}, {21, 40, {kHealthy}}},
     {"15 raised overvoltage c 260 253", "31 cleared overvoltage c 230 253"}},
    {"a_condition_shorter_than_the_raise_time_raises_nothing",
     "{}",
     {{0, 4, {kHealthy}}, {5, 14, {{{"va", 190}}}}, {15, 40, {kHealthy}}},
     {}},
    {"a_lost_phase_is_phase_loss_alone",  // not undervoltage, unbalance or its idle power factor
     "{}",
     {{0, 4, {kHealthy}}, {5, 20, {{{"vb", 0}, {"ib", 0}, {"pfb", 0}}}}, {21, 40, {kHealthy}}},
     {"15 raised phase_loss b 0 115", "31 cleared phase_loss b 230 115"}},
    {"a_phase_sagging_then_lost_keeps_its_undervoltage_until_back",
     kNoUnbalance,
     {{0, 4, {kHealthy}}, {5, 20, {{{"va", 190}}}}, {21, 40, {{{"va", 0}, {"ia", 0}}}}, {41, 60, {kHealthy}}},
     {"15 raised undervoltage a 190 207", "31 raised phase_loss a 0 115", "51 cleared undervoltage a 230 207",
      "51 cleared phase_loss a 230 115"}},
    {"a_feeder_switched_off_raises_nothing",
     "{}",
     {{0, 4, {kHealthy}}, {5, 40, {kFeederOff}}, {41, 60, {kHealthy}}},
     {}},
    {"voltage_unbalance",  // 236/230/224 V: 6 V from the mean of 230, 2.6 %
     "{}",
     {{0, 4, {kHealthy}}, {5, 20, {{{"va", 236}, {"vc", 224}}}}, {21, 40, {kHealthy}}},
     {"15 raised voltage_unbalance 2.609 2", "31 cleared voltage_unbalance 0 2"}},
    {"current_unbalance_when_turned_on",  // 10/10/16 A: 4 A from the mean of 12, 33 %
     R"({"current_unbalance": true})",
     {{0, 4, {kHealthy}}, {5, 20, {{{"ic", 16}}}}, {21, 40, {kHealthy}}},
     {"15 raised current_unbalance 33.33 10", "31 cleared current_unbalance 0 10"}},
    {"current_unbalance_is_off_unless_turned_on",
     "{}",
     {{0, 4, {kHealthy}}, {5, 20, {{{"ic", 16}}}}, {21, 40, {kHealthy}}},
     {}},
    {"current_unbalance_of_a_light_load_is_not_judged",  // mean 0.5 A, under the 1 A minimum
     R"({"current_unbalance": true})",
     {{0, 40, {{{"ia", 0.3}, {"ib", 0.3}, {"ic", 0.9}}}}},
     {}},
    {"low_power_factor_of_either_sign",
     "{}",
     {{0, 4, {kHealthy}}, {5, 20, {{{"pfa", -0.6}}}}, {21, 40, {kHealthy}}},
     {"15 raised low_power_factor a 0.6 0.85", "31 cleared low_power_factor a 0.95 0.85"}},
    {"an_idle_feeder_with_a_low_power_factor_raises_nothing",
     "{}",
     {{0, 60, {{{"ia", 0.2}, {"ib", 0.2}, {"ic", 0.2}, {"pfa", 0.3}, {"pfb", 0.3}, {"pfc", 0.3}}}}},
     {}},
    {"an_idle_phase_keeps_its_low_power_factor_until_loaded_again",
     "{}",
     {{0, 4, {kHealthy}}, {5, 20, {{{"pfa", 0.6}}}}, {21, 60, {{{"ia", 0.2}, {"pfa", 0.3}}}}, {61, 80, {kHealthy}}},
     {"15 raised low_power_factor a 0.6 0.85", "71 cleared low_power_factor a 0.95 0.85"}},
    {"frequency_low",
     "{}",
     {{0, 4, {kHealthy}}, {5, 20, {{{"f", 49.3}}}}, {21, 40, {kHealthy}}},
     {"15 raised frequency 49.3 49.5", "31 cleared frequency 50 49.5"}},
    {"frequency_high_on_a_60_hz_supply",
     R"({"nominal_frequency_hz": 60})",
     {{0, 4, {{{"f", 60}}}}, {5, 20, {{{"f", 60.7}}}}, {21, 40, {{{"f", 60}}}}},
     {"15 raised frequency 60.7 60.6", "31 cleared frequency 60 60.6"}},
    {"over_temperature_holds_between_limit_and_margin",
     "{}",
     {{0, 4, {kHealthy}}, {5, 20, {{{"temp", 75}}}}, {21, 40, {{{"temp", 68}}}}, {41, 60, {{{"temp", 60}}}}},
     {"15 raised over_temperature 75 70", "51 cleared over_temperature 60 70"}},
    {"hysteresis_holds_through_a_noisy_edge",  // 209.3 V and up for 10 s clears; lows reset the wait
     kNoUnbalance,
     {{0, 4, {kHealthy}},
      {5, 20, {{{"va", 200}}}},
      {21, 40, {{{"va", 206}}, {{"va", 210}}, {{"va", 208}}, {{"va", 212}}, {{"va", 205}}}},
      {41, 60, {{{"va", 208}}}},  // inside the limit, not by the margin
      {61, 80, {{{"va", 215}}}}},
     {"15 raised undervoltage a 200 207", "71 cleared undervoltage a 215 207"}},
    {"a_value_wavering_at_the_limit_raises_nothing",
     kNoUnbalance,
     {{0, 4, {kHealthy}}, {5, 60, {{{"va", 205}}, {{"va", 208}}}}, {61, 80, {kHealthy}}},
     {}},
    {"several_alarms_at_once_in_the_kinds_order",
     "{}",
     {{0, 4, {kHealthy}},
      {5, 20, {{{"va", 190}, {"vc", 260}, {"pfb", 0.5}, {"f", 51}, {"temp", 80}}}},
      {21, 40, {kHealthy}}},
     {"15 raised undervoltage a 190 207", "15 raised overvoltage c 260 253", "15 raised voltage_unbalance 16.18 2",
      "15 raised low_power_factor b 0.5 0.85", "15 raised frequency 51 50.5", "15 raised over_temperature 80 70",
      "31 cleared undervoltage a 230 207", "31 cleared overvoltage c 230 253", "31 cleared voltage_unbalance 0 2",
      "31 cleared low_power_factor b 0.95 0.85", "31 cleared frequency 50 50.5", "31 cleared over_temperature 30 70"}},
    {"meter_down_after_three_abandoned_rounds_and_up_with_the_next_completed",
     "{}",
     {{0, 4, {kHealthy}}, {5, 6, {kAbandoned}}, {7, 9, {kHealthy}}, {10, 20, {kAbandoned}}, {21, 30, {kHealthy}}},
     {"12 raised meter_down 3 3", "21 cleared meter_down 11 3"}},
    {"abandoned_rounds_leave_the_other_alarms_as_they_stand",
     kNoUnbalance,
     {{0, 4, {kHealthy}},
      {5, 10, {{{"va", 190}}}},
      {11, 12, {kAbandoned}},  // the 10 s wait runs on across the gap
      {13, 20, {{{"va", 190}}}},
      {21, 30, {kAbandoned}},  // no clearing while the meter is silent
      {31, 60, {kHealthy}}},
     {"15 raised undervoltage a 190 207", "23 raised meter_down 3 3", "31 cleared meter_down 10 3",
      "41 cleared undervoltage a 230 207"}},
    {"raise_and_clear_times_from_the_settings",
     R"({"raise_s": 0, "clear_s": 30, "voltage_unbalance": false})",
     {{0, 4, {kHealthy}}, {5, 10, {{{"va", 190}}}}, {11, 50, {kHealthy}}},
     {"5 raised undervoltage a 190 207", "41 cleared undervoltage a 230 207"}},
    {"a_kind_turned_off_raises_nothing",
     R"({"undervoltage": false, "voltage_unbalance": false})",
     {{0, 4, {kHealthy}}, {5, 40, {{{"va", 190}}}}},
     {}},
    {"alarms_turned_off_for_the_meter_raise_nothing",
     R"({"enabled": false})",
     {{0, 4, {kHealthy}}, {5, 40, {{{"va", 190}, {"f", 51}}}}, {41, 50, {kAbandoned}}},
     {}},
};

class AlarmSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(AlarmSequence, RaisesAndClears) {
  AlarmEvaluator evaluator(settings_of(GetParam().settings));
  EXPECT_EQ(run(evaluator, GetParam().segments), GetParam().changes);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlarmSequence, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// What /metrics and the status page read: every alarm the meter is judged
// for, and the active ones with the round that raised them.
TEST(AlarmStates, ListEveryJudgedAlarmAndTheActiveOnes) {
  AlarmEvaluator evaluator(settings_of(R"({"overvoltage": false})"));
  run(evaluator, {{0, 15, {{{"vb", 0}, {"temp", 80}}}}});

  std::string judged;
  for (const AlarmState& state : evaluator.states())
    judged += std::string(judged.empty() ? "" : ", ") + state.alarm + (*state.phase ? " " : "") + state.phase +
              (state.active ? " (active)" : "");
  EXPECT_EQ(judged,
            "undervoltage a, undervoltage b, undervoltage c, phase_loss a, phase_loss b (active), phase_loss c, "
            "voltage_unbalance, low_power_factor a, low_power_factor b, low_power_factor c, frequency, "
            "over_temperature (active), meter_down");

  const std::vector<AlarmState> active = evaluator.active();
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].kind, AlarmKind::kPhaseLoss);
  EXPECT_STREQ(active[0].phase, "b");
  EXPECT_EQ(active[0].since_ms, 10000);
  EXPECT_EQ(active[0].value, 0);
  EXPECT_EQ(active[0].limit, 115);
  EXPECT_EQ(active[1].kind, AlarmKind::kOverTemperature);
  EXPECT_EQ(active[1].value, 80);
}

// Without voltage the meter reads 0 Hz; without a nominal voltage (the
// voltage alarms off) that alone tells a feeder switched off.
TEST(AlarmSequenceWithoutNominal, AFeederSwitchedOffRaisesNoFrequencyAlarm) {
  AlarmSettings settings;
  for (AlarmKind kind :
       {AlarmKind::kUndervoltage, AlarmKind::kOvervoltage, AlarmKind::kPhaseLoss, AlarmKind::kVoltageUnbalance})
    settings.kinds_enabled[static_cast<std::size_t>(kind)] = false;
  AlarmEvaluator evaluator(settings);
  EXPECT_EQ(run(evaluator, {{0, 4, {kHealthy}}, {5, 40, {kFeederOff}}, {41, 45, {{{"f", 51}}}}}),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace runner::alarms
