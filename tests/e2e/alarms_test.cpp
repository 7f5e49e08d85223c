// Power-quality alarms end to end, on the simulated meter's scenarios: each
// raises the alarms an electrician expects after the round where it starts
// and clears them after the round where it ends; the site's, a line's and a
// meter's settings apply in turn; the console says each change in every
// format; the store keeps each as `events` lists it; settings that cannot
// work are refused with their place.
//
// A scenario counts requests, 11 to a round: after=22,for=33 spans rounds
// 3 to 5. The site files raise and clear at once (raise_s, clear_s 0), so
// each change follows the first round that shows it, whatever the clock.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// Raised and cleared at once, and the idle-load guards off: the simulated
// load may be light (at night), and its power factor is judged all the same.
constexpr char kAtOnce[] = R"("raise_s": 0, "clear_s": 0, "power_factor_min_current_a": 0)";

std::string write_file(const e2e::TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  std::ofstream(path) << text;
  return path;
}

// The site file of one line with slave 1 (named "incomer") and `more`
// meters, the site's alarms at once with `alarms` added.
std::string site_file(const e2e::TempDir& dir, const std::string& alarms, const std::string& more = "") {
  return write_file(dir, "site.json",
                    R"({"alarms": {)" + std::string(kAtOnce) + (alarms.empty() ? "" : ", " + alarms) +
                        R"(}, "lines": [{"simulated": true, "meters": [{"slave": 1, "name": "incomer"})" + more + "]}]}");
}

// The console's JSON lines in order as "r3" (round 3 completed), "x3"
// (abandoned), "raised phase_loss c < 115" (a change, and the limit crossed).
std::vector<std::string> story(const std::string& out) {
  std::vector<std::string> told;
  for (const Json::Value& line : json_lines(out)) {
    if (line.isMember("event")) {
      std::string change = line["state"].asString() + " " + line["alarm"].asString();
      if (!line["phase"].asString().empty()) change += " " + line["phase"].asString();
      std::ostringstream limit;
      limit << line["limit"].asDouble();  // 115, 0.85: as few digits as the limit needs
      told.push_back(change + " < " + limit.str());
    } else if (line.isMember("view")) {
      told.push_back("r" + std::to_string(line["round"].asInt()));
    } else if (line.isMember("error")) {
      told.push_back("x" + std::to_string(line["round"].asInt()));
    }
  }
  return told;
}

std::vector<Json::Value> alarm_lines(const std::string& out) {
  std::vector<Json::Value> alarms;
  for (const Json::Value& line : json_lines(out)) {
    if (line.isMember("event")) alarms.push_back(line);
  }
  return alarms;
}

struct ScenarioCase {
  const char* fault;
  const char* alarms;  // site settings besides kAtOnce
  std::vector<std::string> story;
};

// At 230 V with the defaults: undervoltage below 207 V, overvoltage above
// 253 V, a phase lost below 115 V, voltage unbalance above 2 %, power factor
// below 0.85, frequency outside 49.5 to 50.5 Hz, above 70 °C, three rounds
// abandoned in a row. (The simulated currents are 13 % apart by themselves:
// its current unbalance is judged at 20 %.)
const ScenarioCase kScenarios[] = {
    {"phase-loss:phase=c,after=22,for=33", "",
     {"r1", "r2", "r3", "raised phase_loss c < 115", "r4", "r5", "r6", "cleared phase_loss c < 115", "r7"}},
    // A sag of one phase leaves the phases apart: two alarms at once.
    {"sag:phase=b,pct=20,after=22,for=33", "",
     {"r1", "r2", "r3", "raised undervoltage b < 207", "raised voltage_unbalance < 2", "r4", "r5", "r6",
      "cleared undervoltage b < 207", "cleared voltage_unbalance < 2", "r7"}},
    {"swell:phase=a,pct=15,after=22,for=33", "",
     {"r1", "r2", "r3", "raised overvoltage a < 253", "raised voltage_unbalance < 2", "r4", "r5", "r6",
      "cleared overvoltage a < 253", "cleared voltage_unbalance < 2", "r7"}},
    {"unbalance:phase=a,pct=5,after=22,for=33", "",
     {"r1", "r2", "r3", "raised voltage_unbalance < 2", "r4", "r5", "r6", "cleared voltage_unbalance < 2", "r7"}},
    {"current-unbalance:phase=b,pct=30,after=22,for=33", R"("current_unbalance": true, "current_unbalance_pct": 20)",
     {"r1", "r2", "r3", "raised current_unbalance < 20", "r4", "r5", "r6", "cleared current_unbalance < 20", "r7"}},
    {"low-pf:pf=60,after=22,for=33", "",
     {"r1", "r2", "r3", "raised low_power_factor a < 0.85", "raised low_power_factor b < 0.85",
      "raised low_power_factor c < 0.85", "r4", "r5", "r6", "cleared low_power_factor a < 0.85",
      "cleared low_power_factor b < 0.85", "cleared low_power_factor c < 0.85", "r7"}},
    // Falling over four rounds, it is below 0.85 from the second on.
    {"low-pf:phase=b,pf=60,ramp=44", "", {"r1", "r2", "raised low_power_factor b < 0.85", "r3", "r4", "r5", "r6", "r7"}},
    {"frequency:pct=2,after=22,for=33", "",
     {"r1", "r2", "r3", "raised frequency < 50.5", "r4", "r5", "r6", "cleared frequency < 50.5", "r7"}},
    {"frequency:pct=-2,after=22,for=33", "",
     {"r1", "r2", "r3", "raised frequency < 49.5", "r4", "r5", "r6", "cleared frequency < 49.5", "r7"}},
    {"over-temp:after=22,for=33", "",
     {"r1", "r2", "r3", "raised over_temperature < 70", "r4", "r5", "r6", "cleared over_temperature < 70", "r7"}},
    {"timeout:times=3", "", {"x1", "x2", "x3", "raised meter_down < 3", "r4", "cleared meter_down < 3", "r5", "r6", "r7"}},
    // Turned off, the same lost phase raises nothing.
    {"phase-loss:phase=c,after=22,for=33", R"("phase_loss": false)", {"r1", "r2", "r3", "r4", "r5", "r6", "r7"}},
};

TEST(Alarms, EachScenarioRaisesAndClearsItsAlarmsAfterTheRoundsItSpans) {
  for (const ScenarioCase& scenario : kScenarios) {
    SCOPED_TRACE(std::string(scenario.fault) + " " + scenario.alarms);
    e2e::TempDir dir;
    const auto run = e2e::run_runner({"--config", site_file(dir, scenario.alarms), "--nominal-voltage", "230",
                                      "--rounds", "7", "--interval", "0", "--sim-fault", scenario.fault});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(story(run.out), scenario.story);
  }
}

// Each change in full: the meter, the value and the limit with its unit,
// and the time of the round's end.
TEST(Alarms, AChangeLineNamesTheMeterTheValueAndTheLimit) {
  e2e::TempDir dir;
  const auto run = e2e::run_runner({"--config", site_file(dir, ""), "--nominal-voltage", "230", "--rounds", "4",
                                    "--interval", "0", "--sim-fault", "phase-loss:phase=c,after=22"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> alarms = alarm_lines(run.out);
  ASSERT_EQ(alarms.size(), 1u) << run.out;
  const Json::Value& raised = alarms[0];
  const std::vector<std::string> members{"event", "state", "alarm", "phase", "line", "slave",
                                         "name",  "value", "limit", "unit",  "time"};
  EXPECT_EQ(raised.getMemberNames().size(), members.size());
  EXPECT_EQ(raised["event"], "alarm");
  EXPECT_EQ(raised["state"], "raised");
  EXPECT_EQ(raised["alarm"], "phase_loss");
  EXPECT_EQ(raised["phase"], "c");
  EXPECT_EQ(raised["line"], "line1");
  EXPECT_EQ(raised["slave"], 1);
  EXPECT_EQ(raised["name"], "incomer");
  EXPECT_EQ(raised["value"], 0);
  EXPECT_EQ(raised["limit"], 115);
  EXPECT_EQ(raised["unit"], "V");
  // The time with milliseconds and the zone, as the rounds' other lines.
  EXPECT_TRUE(raised["time"].asString().size() == 29 && raised["time"].asString()[10] == 'T') << raised["time"];
}

TEST(Alarms, TableAndCsvSayEachChangeInWords) {
  e2e::TempDir dir;
  const std::string site = site_file(dir, "");
  const std::vector<std::string> common{"--config", site, "--nominal-voltage", "230", "--rounds", "7", "--interval",
                                        "0", "--sim-fault", "phase-loss:phase=c,after=22,for=33"};
  const std::string raised = "slave 1 (incomer): phase_loss raised on phase c: 0 V, limit 115 V (";
  const std::string cleared = "slave 1 (incomer): phase_loss cleared on phase c: ";

  std::vector<std::string> table = common;
  table.insert(table.end(), {"--format", "table"});
  const auto as_table = e2e::run_runner(table);
  ASSERT_EQ(as_table.status, 0) << as_table.err;
  const std::size_t raised_at = as_table.out.find(raised);
  ASSERT_NE(raised_at, std::string::npos) << as_table.out;
  EXPECT_GT(raised_at, as_table.out.find("slave 1 (incomer), round 3"));
  EXPECT_LT(raised_at, as_table.out.find("slave 1 (incomer), round 4"));
  EXPECT_NE(as_table.out.find(cleared), std::string::npos);

  // Beside CSV rows, on standard error: standard output stays one table.
  std::vector<std::string> csv = common;
  csv.insert(csv.end(), {"--format", "csv"});
  const auto as_csv = e2e::run_runner(csv);
  ASSERT_EQ(as_csv.status, 0) << as_csv.err;
  EXPECT_EQ(as_csv.out.find("phase_loss"), std::string::npos);
  EXPECT_EQ(lines_of(as_csv.out).size(), 8u);  // the header and 7 rows
  EXPECT_NE(as_csv.err.find(raised), std::string::npos) << as_csv.err;
  EXPECT_NE(as_csv.err.find(cleared), std::string::npos);
}

// The site's settings, then --nominal-voltage in place of the site's nominal
// voltage, then a line's, then a meter's. At 120 V nominal the simulated
// 230 V is an overvoltage on every phase.
TEST(Alarms, TheSitesTheLinesAndTheMetersSettingsApplyInTurn) {
  e2e::TempDir dir;
  const std::string site = write_file(dir, "site.json", R"({
  "alarms": {"nominal_voltage_v": 120, )" + std::string(kAtOnce) + R"(},
  "lines": [{"name": "a", "simulated": true, "alarms": {"nominal_voltage_v": 230},
             "meters": [{"slave": 1},
                        {"slave": 2, "alarms": {"nominal_voltage_v": 120}},
                        {"slave": 3, "alarms": {"enabled": false, "nominal_voltage_v": 120}}]},
            {"name": "b", "simulated": true, "meters": [{"slave": 1}]}]})");
  const auto overvoltages = [](const e2e::RunResult& run) {
    std::vector<std::string> meters;
    for (const Json::Value& alarm : alarm_lines(run.out)) {
      EXPECT_EQ(alarm["alarm"], "overvoltage");
      if (alarm["phase"] == "a") meters.push_back(alarm["line"].asString() + "/" + alarm["slave"].asString());
    }
    std::sort(meters.begin(), meters.end());  // the lines poll side by side
    return meters;
  };
  const auto from_file = e2e::run_runner({"--config", site, "--rounds", "1", "--interval", "0"});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(overvoltages(from_file), (std::vector<std::string>{"a/2", "b/1"}));
  EXPECT_EQ(alarm_lines(from_file.out).size(), 6u);  // phases a, b and c of each

  const auto with_option =
      e2e::run_runner({"--config", site, "--nominal-voltage", "230", "--rounds", "1", "--interval", "0"});
  ASSERT_EQ(with_option.status, 0) << with_option.err;
  EXPECT_EQ(overvoltages(with_option), (std::vector<std::string>{"a/2"}));
}

// The store keeps each change, abandoned rounds' too, as `events` lists it:
// the detail exactly as the console printed it, by meter and time.
TEST(Alarms, TheStoreKeepsEachChangeAsTheEventsCommandListsIt) {
  e2e::TempDir dir;
  const std::string store = dir.file("meters.sqlite");
  const auto run = e2e::run_runner({"--config", site_file(dir, "", R"(, {"slave": 2})"), "--nominal-voltage", "230",
                                    "--rounds", "7", "--interval", "0", "--store", store, "--sim-fault",
                                    "phase-loss:phase=c,slave=1,after=22,for=33", "--sim-fault", "timeout:slave=2,times=3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> printed = alarm_lines(run.out);
  ASSERT_EQ(printed.size(), 4u) << run.out;
  EXPECT_NE(run.err.find("events stored 4, failed 0"), std::string::npos) << run.err;

  const auto listed = e2e::run_runner({"events", "--store", store});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::vector<Json::Value> events = json_lines(listed.out);
  ASSERT_EQ(events.size(), printed.size()) << listed.out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i]["kind"], "alarm");
    EXPECT_EQ(events[i]["detail"], printed[i]);
    EXPECT_EQ(events[i]["time"], printed[i]["time"]);
    EXPECT_EQ(events[i]["slave"], printed[i]["slave"]);
  }

  struct Filter {
    std::vector<std::string> args;
    std::vector<std::size_t> expected;  // of the printed events
  };
  const std::string second = printed[1]["time"].asString();
  const std::string third = printed[2]["time"].asString();
  const Filter filters[] = {
      {{"--name", "incomer"}, {}},
      {{"--slave", "2"}, {}},
      {{"--from", second}, {1, 2, 3}},
      {{"--to", third}, {0, 1}},
      {{"--from", second, "--to", third}, {1}},
      {{"--from", "2000-01-01", "--to", "2000-01-02"}, {}},
  };
  std::vector<std::size_t> of_incomer, of_slave_2;
  for (std::size_t i = 0; i < printed.size(); ++i) (printed[i]["slave"] == 1 ? of_incomer : of_slave_2).push_back(i);
  for (const Filter& filter : filters) {
    std::vector<std::string> args{"events", "--store", store};
    args.insert(args.end(), filter.args.begin(), filter.args.end());
    SCOPED_TRACE(args[3]);
    const auto filtered = e2e::run_runner(args);
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    std::vector<std::size_t> expected = filter.expected;
    if (filter.args[0] == "--name") expected = of_incomer;
    if (filter.args[0] == "--slave") expected = of_slave_2;
    std::vector<Json::Value> wanted;
    for (std::size_t i : expected) wanted.push_back(printed[i]);
    std::vector<Json::Value> details;
    for (const Json::Value& event : json_lines(filtered.out)) details.push_back(event["detail"]);
    EXPECT_EQ(details, wanted);
  }

  // For people: the console's words for each change.
  const auto table = e2e::run_runner({"events", "--store", store, "--format", "table", "--slave", "2"});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> lines = lines_of(table.out);
  ASSERT_EQ(lines.size(), 2u) << table.out;
  EXPECT_EQ(lines[0].rfind("line line1, slave 2: meter_down raised: 3 rounds, limit 3 rounds (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("line line1, slave 2: meter_down cleared: ", 0), 0u) << lines[1];

  const auto missing = e2e::run_runner({"events", "--store", dir.file("none.sqlite")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("none.sqlite"), std::string::npos) << missing.err;
}

// Settings that cannot work end the run before it polls (status 2), with
// the place of the setting: the file, its line and the key path, or the
// option.
TEST(Alarms, SettingsThatCannotWorkAreRefusedWithTheirPlace) {
  struct Refusal {
    const char* site;  // "" for none
    std::vector<std::string> args;
    const char* message;
  };
  const Refusal refusals[] = {
      {"", {"--alarms"}, "--alarms: slave 1: nominal_voltage_v: the voltage alarms need the supply's nominal"},
      {"", {"--nominal-voltage", "230"}, "--nominal-voltage: the alarms are off; give --alarms"},
      {"", {"--alarms", "--nominal-voltage", "5"}, "--nominal-voltage: Value 5 not in range"},
      {R"({"alarms": {"raise_s": -1},
 "lines": [{"simulated": true, "meters": [{"slave": 1}]}]})",
       {"--nominal-voltage", "230"},
       "site.json:1: alarms.raise_s: -1 is out of range (0 to 3600)"},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1},
  {"slave": 2, "alarms": {"nominal_voltage_v": "230"}}]}]})",
       {},
       "site.json:2: lines[0].meters[1].alarms.nominal_voltage_v: must be a number, not a string"},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1},
  {"slave": 2, "alarms": {"voltage_band": 8}}]}]})",
       {},
       "site.json:2: lines[0].meters[1].alarms.voltage_band: unknown key (known here: enabled, nominal_voltage_v,"},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1, "alarms": true}]}]})", {}, "site.json:1: lines[0].meters[0].alarms: must be an object"},
      // The combination is the line's: the band leaves no room below it.
      {R"({"alarms": {"nominal_voltage_v": 230},
 "lines": [{"simulated": true, "alarms": {"voltage_band_pct": 10,
                       "phase_loss_pct": 95}, "meters": [{"slave": 1}]}]})",
       {},
       "site.json:3: lines[0].alarms.phase_loss_pct: 95 must be below the undervoltage limit (100 - voltage_band_pct = 90)"},
      // Line b's meter has a nominal voltage; line a's has none anywhere.
      {R"({"lines": [{"name": "a", "simulated": true, "meters": [{"slave": 1}]},
           {"name": "b", "simulated": true, "alarms": {"nominal_voltage_v": 230}, "meters": [{"slave": 1}]}]})",
       {},
       "line a, slave 1: nominal_voltage_v: the voltage alarms need"},
      {R"({"alarms": {"raise_s": 5},
 "lines": [{"simulated": true, "meters": [{"slave": 1}]}]})",
       {},
       "site.json:1: alarms: nominal_voltage_v: the voltage alarms need"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(std::string(refusal.site) + " " + (refusal.args.empty() ? "" : refusal.args[0]));
    e2e::TempDir dir;
    std::vector<std::string> args{"--rounds", "1"};
    if (*refusal.site != '\0') args.insert(args.end(), {"--config", write_file(dir, "site.json", refusal.site)});
    args.insert(args.end(), refusal.args.begin(), refusal.args.end());
    const auto run = e2e::run_runner(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
