// The energy stage as the runner composes it: rounds of one meter through the
// stage and on to the store, the HTTP board and the MQTT state, checked where
// users read them. A counter reading that goes back is not published by any
// of them, a lower reading that persists becomes a reset in the store's
// events, and the report counts energy across it; demand against a profile
// worked out by hand.
#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "round_fixture.h"
#include "runner/commands/report.h"
#include "runner/outputs/http/meters_json.h"
#include "runner/outputs/http/metrics.h"
#include "runner/outputs/http/snapshot.h"
#include "runner/outputs/mqtt/payloads.h"
#include "runner/polling/round_stage.h"
#include "runner/stages/energy_stage.h"
#include "runner/store/store_sink.h"
#include "sim/static_registers.h"
#include "tests/runner/energy/energy_test_support.h"
#include "tests/support/json.h"

namespace runner {
namespace {

using energy_test::at;
using energy_test::ScopedTz;

constexpr const char* kImport = "energy_active_import";
constexpr int kImportRegister = sim::kTotalEnergyRegister + 2;  // the forward active pair
constexpr double kJoulesPerKwh = 3.6e6;                         // /metrics has energy in joules
constexpr const char* kImportMetric =
    "adw300_three_phase_active_energy_import_joules_total{line=\"line1\",slave=\"1\",name=\"m\"}";

// The static meter with the ratios and the import counter given.
sim::RegisterTable registers(int64_t import_raw, uint16_t pt = 1, uint16_t ct = 1) {
  sim::RegisterTable regs = sim::kStaticRegisters;
  regs[sim::kPtRatioRegister] = pt;
  regs[sim::kCtRatioRegister] = ct;
  sim::set_pair(regs, kImportRegister, static_cast<int32_t>(import_raw));
  return regs;
}

// Hands on each round it hears, with the MQTT state made from it.
class StateCapture : public Sink {
 public:
  void on_round(const RoundEventPtr& event) override {
    states.push_back(parse_json(mqtt::state_payload(*event, "m", 1)));
  }
  std::vector<Json::Value> states;
};

// One meter's rounds through the energy stage, then the store (its events)
// with the MQTT state behind it, and the HTTP board.
class LiveRounds {
 public:
  explicit LiveRounds(const EnergySettings& settings = {}) : stage_(1, settings, err_) {
    auto store = std::make_unique<Store>(store_path_, Store::Access::kWrite);
    store_sink_ = std::make_unique<StoreSink>(std::move(store), StorePlan{}, states_, nullptr, store_err_);
    fan_out_.add(*store_sink_);
    fan_out_.add(board_sink_);
    pipeline_.add_stage(stage_);
  }

  // A round that ended at `time_ms`; the event as the outputs had it.
  RoundEventPtr round(int64_t time_ms, const sim::RegisterTable& regs) {
    e2e::RoundParts parts;
    parts.meter = {"line1", 1, "m", false, 0};
    parts.ended_at = WallClock::time_point(std::chrono::milliseconds(time_ms));
    parts.started = MonoClock::now();
    auto event = std::make_shared<RoundEvent>(*e2e::round_of(regs, parts));
    pipeline_.deliver(event);
    return event;
  }

  std::map<std::string, std::string> metrics() const {
    std::string text;
    render_metrics(board_.meters(), 60, MonoClock::now(), &text);
    std::map<std::string, std::string> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      samples[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
    }
    return samples;
  }

  Json::Value api_meter() const {
    std::string text;
    render_meters_json(board_.meters(), 60, MonoClock::now(), &text);
    return parse_json(text)["meters"][0];
  }

  std::vector<StoredEvent> events() const {
    std::vector<StoredEvent> found;
    Store store(store_path_, Store::Access::kRead);
    store.for_each_event({}, [&found](const StoredEvent& e) {
      found.push_back(e);
      return true;
    });
    return found;
  }

  e2e::TempDir dir_;
  std::string store_path_ = dir_.file("live.sqlite");
  std::ostringstream err_text_;
  SharedStream err_{err_text_};
  std::ostringstream store_err_;
  EnergyStage stage_;
  StateCapture states_;
  std::unique_ptr<StoreSink> store_sink_;
  SnapshotBoard board_{1, 60};
  BoardSink board_sink_{board_};
  FanOut fan_out_;
  RoundPipeline pipeline_{fan_out_};
};

struct Sequence {
  const char* name;
  std::vector<int64_t> raw;        // the import counter's register, round by round
  std::vector<const char*> shown;  // what the outputs publish each round (kWh), "" for nothing
  uint16_t pt = 1, ct = 1;
  int resets = 0;
  const char* reset_before = "";  // kWh
  const char* reset_after = "";
  const char* report_kwh = "";  // what a report counts over the rounds
};

const Sequence kSequences[] = {
    {"steady", {100000, 100050, 100125}, {"1000", "1000.5", "1001.25"}, 1, 1, 0, "", "", "1.25"},
    {"a 0 glitch", {100000, 0, 100100}, {"1000", "", "1001"}, 1, 1, 0, "", "", "1"},
    {"a single step back", {100000, 99000, 100100}, {"1000", "", "1001"}, 1, 1, 0, "", "", "1"},
    // The third lower round in a row, each counting up, makes it a reset:
    // 1000 kWh before, then the meter counted 0.5 + 0.25 kWh from 500.
    {"a persisting step back: a replaced meter",
     {100000, 50000, 50050, 50075, 50100},
     {"1000", "", "", "500.75", "501"},
     1,
     1,
     1,
     "1000",
     "500",
     "1"},
    // 3 * 10^8 raw (hundredths of a kWh) x PT 10 x CT 100: 3 * 10^9 kWh, past
    // 2^31 hundredths by far; each raw step is 10 kWh.
    {"a 32-bit counter with a large PT x CT",
     {300000000, 300000050, 300000100},
     {"3000000000", "3000000500", "3000001000"},
     10,
     100,
     0,
     "",
     "",
     "1000"},
};

class CounterSequences : public ::testing::TestWithParam<Sequence> {
 protected:
  LiveRounds live_;
};

TEST_P(CounterSequences, PublishedReadingsResetEventsAndReportEnergy) {
  const ScopedTz zone("UTC");
  const Sequence& s = GetParam();
  const int64_t start = at("2024-05-14T10:00+00:00");
  const std::string history_path = live_.dir_.file("history.sqlite");
  Store history(history_path, Store::Access::kWrite);
  for (std::size_t i = 0; i < s.raw.size(); ++i) {
    SCOPED_TRACE("round " + std::to_string(i + 1));
    const int64_t time_ms = start + static_cast<int64_t>(i) * energy::kMinuteMs;
    const sim::RegisterTable regs = registers(s.raw[i], s.pt, s.ct);
    live_.round(time_ms, regs);
    const bool shown = *s.shown[i] != '\0';
    const Json::Value& state = live_.states_.states.back();
    EXPECT_EQ(state.isMember(kImport), shown) << state;
    if (shown) {
      EXPECT_EQ(state[kImport].asDouble(), std::stod(s.shown[i]));
    }
    const auto samples = live_.metrics();
    EXPECT_EQ(samples.count(kImportMetric), shown ? 1u : 0u);
    if (shown) {
      EXPECT_DOUBLE_EQ(std::stod(samples.at(kImportMetric)), std::stod(s.shown[i]) * kJoulesPerKwh);
    }
    const Json::Value meter = live_.api_meter();
    EXPECT_EQ(meter["values"].isMember(kImport), shown);
    EXPECT_EQ(meter["energy"]["withheld"].size(), shown ? 0u : 1u);
    // The same rounds in a store of their own, at their times, for a report.
    RoundRecord record;
    record.line = "line1";
    record.slave = 1;
    record.name = "m";
    record.received_ms = time_ms;
    record.record = e2e::record_of(regs);
    history.append(record);
  }

  const std::vector<StoredEvent> resets = live_.events();
  ASSERT_EQ(static_cast<int>(resets.size()), s.resets);
  if (s.resets > 0) {
    EXPECT_EQ(resets[0].kind, "counter_reset");
    EXPECT_EQ(resets[0].time_ms, start + energy::kMinuteMs);  // the first lower round
    const Json::Value detail = parse_json(resets[0].detail);
    EXPECT_EQ(detail["counter"].asString(), kImport);
    EXPECT_EQ(detail["before"].asDouble(), std::stod(s.reset_before));
    EXPECT_EQ(detail["after"].asDouble(), std::stod(s.reset_after));
  }
  // Said on standard error: the first held reading once, each reset.
  const std::string said = live_.err_text_.str();
  const auto count = [&said](const std::string& words) {
    int n = 0;
    for (std::size_t p = said.find(words); p != std::string::npos; p = said.find(words, p + 1)) ++n;
    return n;
  };
  const bool held = std::any_of(s.shown.begin(), s.shown.end(), [](const char* t) { return *t == '\0'; });
  EXPECT_EQ(count("not published"), held ? 1 : 0) << said;
  EXPECT_EQ(count("taken as reset"), s.resets) << said;

  ReportRequest request;
  request.store_path = history_path;
  request.format = OutputFormat::kJson;
  std::ostringstream out, err;
  ASSERT_EQ(report_energy(request, out, err), 0) << err.str();
  const Json::Value row = parse_json(out.str());
  EXPECT_EQ(row[kImport].asDouble(), std::stod(s.report_kwh)) << out.str();
  EXPECT_EQ(row["resets"].asInt(), s.resets);
}

INSTANTIATE_TEST_SUITE_P(Live, CounterSequences, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) {
                           return "case" + std::to_string(info.index);
                         });

// Demand from a power profile worked out by hand: rounds every minute, the
// import counter integrating the power exactly (energy_test::samples).
struct DemandCheck {
  const char* at;          // the round
  const char* current_kw;  // the window in progress so far; "" for none
  const char* last_kw;     // the last completed window; "" for none
  const char* last_end;
  const char* month_max_kw;
  const char* month_max_end;
};

struct DemandCase {
  const char* name;
  const char* zone;
  int64_t window_ms;
  int64_t step_ms;
  std::vector<energy_test::Power> profile;
  energy_test::Rounds rounds;
  std::vector<DemandCheck> checks;
};

const DemandCase kDemandCases[] = {
    // 15-minute windows one after the other. 10:00-10:15: 10 min at 60 kW and
    // 5 at 120 kW: 80 kW; 10:15-10:30: 10 min at 120 and 5 at 30: 90 kW.
    {"quarter hours",
     "UTC",
     15 * energy::kMinuteMs,
     0,
     {{"2024-05-14T10:00+00:00", "2024-05-14T10:10+00:00", 60},
      {"2024-05-14T10:10+00:00", "2024-05-14T10:25+00:00", 120},
      {"2024-05-14T10:25+00:00", "2024-05-14T11:00+00:00", 30}},
     {"2024-05-14T10:00+00:00", "2024-05-14T10:41+00:00", energy::kMinuteMs},
     {{"2024-05-14T10:10+00:00", "60", "", "", "", ""},
      {"2024-05-14T10:15+00:00", "", "80", "2024-05-14T10:15+00:00", "80", "2024-05-14T10:15+00:00"},
      {"2024-05-14T10:20+00:00", "120", "80", "2024-05-14T10:15+00:00", "80", "2024-05-14T10:15+00:00"},
      {"2024-05-14T10:30+00:00", "", "90", "2024-05-14T10:30+00:00", "90", "2024-05-14T10:30+00:00"},
      {"2024-05-14T10:40+00:00", "30", "90", "2024-05-14T10:30+00:00", "90", "2024-05-14T10:30+00:00"}}},
    // Sliding: 15 minutes ending every 5. 10:05-10:20: 5 min at 60, 10 at
    // 120: 100 kW; the highest is 10:10-10:25 at 120 kW. At 10:20 the window
    // in progress (10:10-10:25) already holds 10 minutes at 120 kW.
    {"sliding",
     "UTC",
     15 * energy::kMinuteMs,
     5 * energy::kMinuteMs,
     {{"2024-05-14T10:00+00:00", "2024-05-14T10:10+00:00", 60},
      {"2024-05-14T10:10+00:00", "2024-05-14T10:25+00:00", 120},
      {"2024-05-14T10:25+00:00", "2024-05-14T11:00+00:00", 30}},
     {"2024-05-14T10:00+00:00", "2024-05-14T10:41+00:00", energy::kMinuteMs},
     {{"2024-05-14T10:20+00:00", "120", "100", "2024-05-14T10:20+00:00", "100", "2024-05-14T10:20+00:00"},
      {"2024-05-14T10:22+00:00", "120", "100", "2024-05-14T10:20+00:00", "100", "2024-05-14T10:20+00:00"},
      {"2024-05-14T10:40+00:00", "30", "30", "2024-05-14T10:40+00:00", "120", "2024-05-14T10:25+00:00"}}},
    // Hours on a clock 5:30 ahead of UTC: windows end at half past the UTC
    // hour. 15:00-16:00 local: half an hour at 60 kW, half at 120: 90 kW.
    {"local hours",
     "Asia/Kolkata",
     energy::kHourMs,
     0,
     {{"2024-05-14T09:00+00:00", "2024-05-14T10:00+00:00", 60},
      {"2024-05-14T10:00+00:00", "2024-05-14T12:00+00:00", 120}},
     {"2024-05-14T09:00+00:00", "2024-05-14T11:01+00:00", energy::kMinuteMs},
     {{"2024-05-14T10:30+00:00", "", "90", "2024-05-14T16:00+05:30", "90", "2024-05-14T16:00+05:30"},
      {"2024-05-14T11:00+00:00", "120", "90", "2024-05-14T16:00+05:30", "90", "2024-05-14T16:00+05:30"}}},
};

EnergySettings demand_settings(const DemandCase& c) {
  EnergySettings settings;
  settings.demand.window_ms = c.window_ms;
  settings.demand.step_ms = c.step_ms;
  return settings;
}

std::string kw_text(const std::optional<energy::DemandWindow>& window) {
  return window ? decimal_text(demand_kw(window->kw)) : "";
}

std::string end_text(const std::optional<energy::DemandWindow>& window) {
  return window ? energy_test::utc_text(window->end_ms) : "";
}

TEST(LiveDemand, AgainstAProfileWorkedOutByHand) {
  for (const DemandCase& c : kDemandCases) {
    SCOPED_TRACE(c.name);
    const ScopedTz zone(c.zone);
    LiveRounds live(demand_settings(c));
    std::map<int64_t, const DemandCheck*> checks;
    for (const DemandCheck& check : c.checks) checks[at(check.at)] = &check;
    std::size_t checked = 0;
    for (const energy::Sample& sample : energy_test::samples(c.profile, {c.rounds})) {
      const RoundEventPtr event = live.round(sample.time_ms, registers(sample.import_cwh));
      const auto check = checks.find(sample.time_ms);
      if (check == checks.end()) continue;
      SCOPED_TRACE(check->second->at);
      ++checked;
      ASSERT_TRUE(event->energy);
      const energy::DemandNow& demand = event->energy->demand;
      EXPECT_EQ(kw_text(demand.current), check->second->current_kw);
      EXPECT_EQ(kw_text(demand.last), check->second->last_kw);
      EXPECT_EQ(end_text(demand.last),
                *check->second->last_end ? energy_test::utc_text(at(check->second->last_end)) : "");
      EXPECT_EQ(kw_text(demand.period_max), check->second->month_max_kw);
      EXPECT_EQ(end_text(demand.period_max),
                *check->second->month_max_end ? energy_test::utc_text(at(check->second->month_max_end)) : "");
      // The outputs show the same: MQTT's state in kW, /metrics in W.
      const Json::Value& state = live.states_.states.back();
      EXPECT_EQ(state.isMember("demand_last_kw"), *check->second->last_kw != '\0');
      if (*check->second->last_kw) {
        EXPECT_EQ(state["demand_last_kw"].asDouble(), std::stod(check->second->last_kw));
      }
      if (*check->second->month_max_kw) {
        EXPECT_EQ(state["demand_month_max_kw"].asDouble(), std::stod(check->second->month_max_kw));
      }
      const auto samples = live.metrics();
      const std::string last_sample =
          "adw300_active_power_demand_watts{line=\"line1\",slave=\"1\",name=\"m\",window=\"last\"}";
      if (*check->second->last_kw) {
        EXPECT_EQ(std::stod(samples.at(last_sample)), std::stod(check->second->last_kw) * 1000);
      } else {
        EXPECT_EQ(samples.count(last_sample), 0u);
      }
    }
    EXPECT_EQ(checked, c.checks.size());
  }
}

}  // namespace
}  // namespace runner
