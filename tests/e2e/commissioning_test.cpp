// adw300-host as a commissioning tool, in this process against the simulated
// meter: scan finds meters by slave id, rate and parity; --trace shows every
// frame; --raw names each view member's registers and words; the site file
// gives names and settings and is checked with file, line and key path;
// decode prints JSON, tables and CSV.
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adw300/record.h"
#include "adw300/json_view_rows.h"
#include "e2e_support.h"
#include "expected_view.h"
#include "sim/simulated_line.h"
#include "sim/static_registers.h"

namespace {

using e2e::run_runner;

// A meter at 19200 baud, even parity, answering for slaves 3, 17 and 200;
// slave 17 answers every request with exception 2.
sim::SimConfig meters_at_19200_even() {
  sim::SimConfig config;
  config.slaves = {3, 17, 200};
  config.static_values = true;
  // Only a request at 19200 baud, even parity and one stop bit can be heard; a probe at any other
  // setting reaches the meter as noise.
  config.listen = line::SerialLine{19200, line::Parity::kEven, 1};
  config.faults.push_back(*sim::parse_fault("exception:code=2,slave=17"));
  return config;
}

TEST(Scan, FindsEachMeterAtItsOwnRateAndParityAndAnExceptionAsAnswer) {
  sim::SimulatedLine meter(meters_at_19200_even());
  // The unpaced meter answers in microseconds: a short timeout keeps the
  // 4 x 23 probes quick.
  const auto run = run_runner({"scan", "--port", meter.path(), "--slave", "1-20,200,201", "--baud", "9600,19200",
                               "--parity", "N,E", "--timeout-ms", "30", "--settle-ms", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  // The three meters found, one line each, then a summary line with the scan's counts.
  ASSERT_EQ(lines.size(), 4u) << run.out;
  std::set<int> slaves;
  // Only the three meter lines are checked here; their order is not fixed, so the slave ids are
  // gathered into a set.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i]["baud"], 19200);
    EXPECT_EQ(lines[i]["parity"], "E");
    EXPECT_GE(lines[i]["reply_ms"].asDouble(), 0);
    slaves.insert(lines[i]["slave"].asInt());
    // Slave 17's fault makes it answer with exception 2; the scan counts an exception reply as a
    // meter found and reports the exception instead of PT and CT.
    if (lines[i]["slave"] == 17) {
      EXPECT_EQ(lines[i]["exception"], "exception 2: Illegal data address");
    } else {
      // The other meters report the PT and CT ratio words, which match the static register table.
      EXPECT_EQ(lines[i]["pt"], sim::kStaticRegisters[sim::kPtRatioRegister]);
      EXPECT_EQ(lines[i]["ct"], sim::kStaticRegisters[sim::kCtRatioRegister]);
    }
  }
  EXPECT_EQ(slaves, (std::set<int>{3, 17, 200}));
  // The probe count works out as follows: ids 1 to 20 plus 200 and 201 make 22 ids, and 22 ids
  // times 2 rates times 2 parities gives 4 x 22 = 88. Ids 3 and 200 answer, and 17 answers with
  // its exception, so found is 3.
  EXPECT_EQ(lines[3]["scan"]["probed"], 4 * 22);
  EXPECT_EQ(lines[3]["scan"]["found"], 3);
  // Requests at the wrong settings were noise to the meter.
  EXPECT_GT(meter.server().misheard(), 0);
  // Standard error is no terminal here: no progress.
  EXPECT_EQ(run.err, "");
}

TEST(Scan, NothingFoundIsStatusOne) {
  sim::SimulatedLine meter(meters_at_19200_even());
  // No --baud or --parity is given, so the probes go out at the runner's default line settings;
  // the 19200 even meter does not hear them, and even slave 3 is not found.
  const auto run = run_runner({"scan", "--port", meter.path(), "--slave", "1-5", "--timeout-ms", "30", "--format",
                               "table"});
  // Status 1 means the scan ran but found nothing.
  EXPECT_EQ(run.status, 1) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // In table format, when nothing is found, only the header and the closing count remain.
  EXPECT_EQ(lines[0], "slave    baud  parity    PT    CT   reply");
  // rfind at position 0 is a prefix test; the elapsed time after "in" varies, so only the count is
  // fixed: 5 ids at one rate and one parity.
  EXPECT_EQ(lines[1].rfind("probed 5 in ", 0), 0u) << lines[1];
}

TEST(Trace, EveryFrameWithTimeDirectionBytesAndReplyTime) {
  // One write of 1 to register 14 comes before a single round of polling; --trace sends each frame
  // to standard error.
  const auto run = run_runner({"--rounds", "1", "--interval", "0", "--sim-static", "--trace", "--write", "14=1"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The pattern is local time to the microsecond with its UTC offset, then the direction, then
  // each byte as two lowercase hex digits, and for a reply the milliseconds since its request.
  const std::regex frame(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}[+-][0-9]{2}:[0-9]{2} "
      "(tx|rx)((?: [0-9a-f]{2})+)( \\([0-9]+\\.[0-9]{3} ms\\))?");
  std::vector<std::pair<std::string, std::string>> frames;
  for (const std::string& line : lines_of(run.err)) {
    std::smatch m;
    // Standard error holds other lines as well, and those are skipped.
    if (!std::regex_match(line, m, frame)) continue;
    EXPECT_EQ(m[1] == "rx", m[3].matched) << line;  // a reply's time since its request
    frames.emplace_back(m[1], m[2]);
  }
  // The write and its echo, then a round: 11 requests and 11 replies.
  ASSERT_EQ(frames.size(), 24u) << run.err;
  // This is the write request: slave 1, function 06, register 0x000e (14), value 1, then its CRC.
  // A Modbus write reply echoes the request, so frame 1 holds the same bytes.
  EXPECT_EQ(frames[0], std::make_pair(std::string("tx"), std::string(" 01 06 00 0e 00 01 29 c9")));
  EXPECT_EQ(frames[1], std::make_pair(std::string("rx"), std::string(" 01 06 00 0e 00 01 29 c9")));
  // The round's first read uses function 03 from register 14 for two words.
  EXPECT_EQ(frames[2], std::make_pair(std::string("tx"), std::string(" 01 03 00 0e 00 02 a5 c8")));
  // The reply's values come from the static table, so only the slave, the function and the byte
  // count 4 (two words) are fixed.
  EXPECT_EQ(frames[3].second.substr(0, 9), " 01 03 04");
}

TEST(Raw, EachMemberWithItsRegistersWordsAndValueBesideAnUnchangedView) {
  // --raw adds a line per round, printed after the view line, that names each view member's
  // registers and words.
  const auto run = run_runner({"--rounds", "1", "--interval", "0", "--sim-static", "--raw"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;  // view, raw, summary
  const Json::Value& view = lines[0]["view"];
  // --raw leaves the view line as it would be without it, with all 55 members.
  EXPECT_EQ(view.size(), 55u);
  const Json::Value& raw = lines[1]["raw"];
  EXPECT_EQ(lines[1]["slave"], 1);
  EXPECT_EQ(lines[1]["round"], 1);
  EXPECT_EQ(raw.size(), 54u);  // all but the time of the round
  const auto& regs = sim::kStaticRegisters;
  // Exact decimal text per row name, computed in expected_view.cpp from the same register table.
  const auto values = e2e::expected_values(regs);
  struct Case {
    const char* key;
    const char* registers;
    std::vector<int> words;
  };
  // A sample of the rows: ratios, single-word voltages, a frequency, and two-word powers and
  // energies whose registers are given as a range.
  const Case cases[] = {
      {"电压变比", "14", {regs[14]}},
      {"A相电压", "20", {regs[20]}},
      {"CA线电压", "25", {regs[25]}},
      {"A相有功功率", "30-31", {regs[30], regs[31]}},
      {"总视在功率", "52-53", {regs[52], regs[53]}},
      {"电源频率", "59", {regs[59]}},
      {"C相反向无功电能", "98-99", {regs[98], regs[99]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(raw[c.key]["registers"], c.registers);
    ASSERT_EQ(raw[c.key]["words"].size(), c.words.size());
    // The words are the raw register contents, in register order.
    for (std::size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(raw[c.key]["words"][static_cast<int>(i)], c.words[i]);
    // The value at the meter's resolution, as the registers give it.
    EXPECT_EQ(raw[c.key]["value"].asDouble(), std::stod(values.at(json_view::row_of_key(c.key)->name)));
  }
  // The digital inputs share register 58; each one names the bit it is read from, and DI3 is bit
  // 2.
  EXPECT_EQ(raw["DI3"]["registers"], "58");
  EXPECT_EQ(raw["DI3"]["bit"], 2);
}

// Every round is at least as slow as the meter's delay, so each overruns
// the interval; it is reported once, with the amount.
TEST(Overrun, ARoundLongerThanTheIntervalIsReportedOncePerMeter) {
  // Slave 2 answers the read that starts at register 14 only after 120 ms, so with a 0.05 s
  // interval every one of its three rounds overruns.
  const auto run = run_runner({"--rounds", "3", "--interval", "0.05", "--sim-static", "--slave", "1,2", "--sim-fault",
                               "delay:ms=120,block=14,slave=2"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The amounts depend on the machine, so only their number form is matched; the interval appears
  // exactly as given on the command line.
  const std::regex overrun("adw300-host: slave 2: round 1 took [0-9.e-]+ s, [0-9.e-]+ s more than the interval of "
                           "0.05 s \\(reported once\\)");
  int lines = 0;
  for (const std::string& line : lines_of(run.err)) {
    // Slave 1 is quick, but how quick depends on the machine: not counted.
    if (line.find("slave 2: ") == std::string::npos || line.find("more than the interval") == std::string::npos)
      continue;
    ++lines;
    EXPECT_TRUE(std::regex_search(line, overrun)) << line;
  }
  // Three rounds overrun, yet there is one line, for round 1 only.
  EXPECT_EQ(lines, 1) << run.err;
}

// Writes a file and returns its path.
std::string write_file(const e2e::TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // path is returned.
  std::ofstream(path) << text;
  return path;
}

TEST(SiteFile, NamesAndLineSettingsReachEveryOutputAndTheCommandLineWins) {
  e2e::TempDir dir;
  // The line sets 19200 even and an 800 ms timeout for both of its meters; slave 9 also has
  // settings of its own.
  const std::string site = write_file(dir, "site.json", R"({
  "lines": [{
    "name": "panel-a", "simulated": true, "baud": 19200, "parity": "E", "timeout_ms": 800, "interval_s": 0,
    "settings": {"appSetting": {"b_mode": 1}},
    "meters": [
      {"slave": 4, "name": "incomer"},
      {"slave": 9, "name": "chiller", "settings": {"appSetting": {"b_mode": "3"}, "thresholdSetting": {}}}
    ]
  }]
})");
  // --timeout-ms 100 overrides the file's 800 ms, and slave 9 is made never to answer.
  const auto run = run_runner({"--config", site, "--rounds", "1", "--sim-static", "--sim-fault", "timeout:slave=9",
                               "--timeout-ms", "100"});
  // Status 1 means a meter failed, yet the run still completes for the other meter.
  ASSERT_EQ(run.status, 1) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;  // a view, a failure, two summaries
  EXPECT_EQ(lines[0]["name"], "incomer");
  EXPECT_EQ(lines[0]["slave"], 4);
  EXPECT_EQ(lines[0]["wire_ms"], 221.146);  // 19200 baud 8E1: the site file's line
  EXPECT_EQ(lines[1]["name"], "chiller");
  // The failure line carries the meter's name as well.
  EXPECT_EQ(lines[1]["error"], "no-reply");
  EXPECT_EQ(lines[2]["name"], "incomer");
  EXPECT_EQ(lines[3]["name"], "chiller");
  // The first read of a round, registers 14 and 15, is the one that goes unanswered.
  EXPECT_NE(run.err.find("slave 9 (chiller), registers 14-15 (read): no reply"), std::string::npos) << run.err;
}

// Two lines without ports: each is served by a simulated meter of its own,
// at its own rate, with the same slave id on both.
TEST(SiteFile, SeveralLinesArePolledEachWithItsOwnSettingsAndMeters) {
  e2e::TempDir dir;
  // panel-a gives no rate, so it runs at the runner's defaults; the unnamed second line sets 19200
  // even.
  const std::string site = write_file(dir, "site.json", R"({
  "lines": [
    {"name": "panel-a", "simulated": true, "interval_s": 0, "meters": [{"slave": 1, "name": "incomer"}, {"slave": 2}]},
    {"simulated": true, "baud": 19200, "parity": "E", "interval_s": 0, "settings": {"appSetting": {"b_mode": 1}},
     "meters": [{"slave": 1, "name": "chiller"}]}
  ]
})");
  const auto run = run_runner({"--config", site, "--rounds", "2", "--sim-static"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::vector<Json::Value>> views;  // by line and slave
  for (const Json::Value& line : e2e::view_lines(run.out))
    views[line["line"].asString() + "/" + line["slave"].asString()].push_back(line);
  // Three meters in all: two on panel-a and one on the second line.
  ASSERT_EQ(views.size(), 3u) << run.out;
  ASSERT_EQ(views["panel-a/1"].size(), 2u);
  EXPECT_EQ(views["panel-a/1"][0]["name"], "incomer");
  EXPECT_EQ(views["panel-a/1"][0]["wire_ms"], 402.083);  // 9600 8N1
  // A meter with no name in the file gets no name member at all, not an empty one.
  EXPECT_FALSE(views["panel-a/2"][0].isMember("name"));
  ASSERT_EQ(views["line2/1"].size(), 2u);  // the second line's name by its place
  EXPECT_EQ(views["line2/1"][0]["name"], "chiller");
  // 221.146 follows from 402.083: an 8E1 byte is 11 bits against 10 for 8N1, so 402.083 x
  // (11/19200)/(10/9600) = 402.083 x 0.55 = 221.146.
  EXPECT_EQ(views["line2/1"][0]["wire_ms"], 221.146);  // 19200 8E1: its own line's settings
  // Completed rounds count per meter: line2 has one meter over 2 sweeps, while panel-a has two
  // meters over 2 sweeps, giving 4.
  EXPECT_NE(run.err.find("line line2: sweeps 2, rounds completed 2, abandoned 0"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("line panel-a: sweeps 2, rounds completed 4, abandoned 0"), std::string::npos) << run.err;

  // Which line would a --port or a --slave be for? Refused; --interval is
  // for every line.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--port", "/dev/null"},
                                               std::vector<std::string>{"--slave", "3"},
                                               std::vector<std::string>{"--baud", "9600"}}) {
    // Each refused option is added to a command that is otherwise valid.
    std::vector<std::string> command{"--config", site, "--rounds", "1"};
    command.insert(command.end(), args.begin(), args.end());
    const auto refused = run_runner(command);
    // Status 2 means the command line is refused before any polling.
    EXPECT_EQ(refused.status, 2) << args[0];
    EXPECT_NE(refused.err.find(args[0] + ": the site file " + site + " names 2 lines"), std::string::npos)
        << refused.err;
  }
}

TEST(SiteFile, ErrorsNameTheFileTheLineAndTheKeyPath) {
  e2e::TempDir dir;
  struct Case {
    const char* text;
    std::string message;
  };
  // Each text is a bad site file paired with part of the expected message. Where the text has a
  // newline, the message starts with ":N:", the line on which the bad key stands.
  const Case cases[] = {
      {"{\"lines\": [{\"meters\": [{\"slave\": 1}],\n \"bud\": 9600}]}", ":2: lines[0].bud: unknown key"},
      {"{\"lines\": [{\"meters\": [{\"slave\": 1}],\n \"baud\": \"9600\"}]}",
       ":2: lines[0].baud: must be a whole number, not a string"},
      {"{\"lines\": [{\"meters\": [{\"slave\": 1}],\n \"baud\": 9601}]}",
       ":2: lines[0].baud: '9601' is not a standard rate; give one of 1200, 2400"},
      {"{\"lines\": [{\"meters\": [\n {\"slave\": 1},\n {\"slave\": 300}]}]}",
       ":3: lines[0].meters[1].slave: '300' is out of range; give 1 to 247"},
      {"{\"lines\": [{\"meters\": [{\"slave\": 1}, {\"slave\": 1}]}]}", "lines[0].meters[1].slave: slave 1 is given twice"},
      {"{\"lines\": [{\"meters\": [{\"name\": \"x\"}]}]}", "lines[0].meters[0]: \"slave\" is missing"},
      {"{\"lines\": [{\"meters\": [{\"slave\": 1}], \"parity\": \"X\"}]}", "lines[0].parity: 'X' is not a parity; give N, E or O"},
      {"{\"lines\": [{\"meters\": [{\"slave\": 1}], \"interval_s\": -1}]}", "lines[0].interval_s: '-1' is negative; give 0 or more seconds"},
      {"{\"lines\": []}", "lines: must be an array of one or more lines"},
      {"{\"lines\": [{\"name\": \"a\", \"meters\": [{\"slave\": 1}]},\n {\"name\": \"a\", \"meters\": [{\"slave\": 1}]}]}",
       ":2: lines[1].name: line \"a\" is named twice"},
      {"{\"lines\": [{\"port\": \"/dev/ttyUSB0\", \"meters\": [{\"slave\": 1}]},\n"
       " {\"port\": \"/dev/ttyUSB0\", \"meters\": [{\"slave\": 2}]}]}",
       ":2: lines[1].port: port /dev/ttyUSB0 is given to two lines"},
      {"{\"lines\": [{\"meters\": [{\"slave\": 1,\n \"settings\": {\"appSetting\": {\"b_mode\": [3]}}}]}]}",
       ":2: lines[0].meters[0].settings.appSetting.b_mode: must be a string or a number, not an array"},
      {"{\"lines\": [{\"meters\": [{\"slave\": 1}], \"settings\": {\"thresholdSetting\": {\"k\": 5}}}]}",
       "lines[0].settings.thresholdSetting.k: must be an object, not a number"},
      {"{\"lines\": [{\"meters\": [{\"slave\": 1}], \"settings\": {\"appSetting\": \"x\"}}]}",
       "lines[0].settings.appSetting: must be an object, not a string"},
      {"{\"outputs\": {}}", "outputs: unknown key"},
      {"{\"lines\": [}", "is not valid JSON: line 1"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case gets a new file, so each error names its own path.
    const std::string site = write_file(dir, "site" + std::to_string(index++) + ".json", c.text);
    const auto run = run_runner({"--config", site, "--rounds", "1"});
    // Every error stops the run with status 2, on one line of standard error that names the file,
    // and nothing is printed to standard output.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(site), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(SiteFile, AnUnknownDeviceSettingIsAWarningAndTheRunGoesOn) {
  e2e::TempDir dir;
  // Two unknown keys, one under appSetting and one inside a thresholdSetting entry, both on the
  // text's second line.
  const std::string site = write_file(dir, "site.json", R"({"lines": [{"simulated": true, "interval_s": 0, "meters": [
  {"slave": 1, "settings": {"appSetting": {"b_mode": 1, "mode": 3}, "thresholdSetting": {"k": {"ID": 1, "Level": 2}}}}]}]})");
  const auto run = run_runner({"--config", site, "--rounds", "1", "--sim-static"});
  // Unknown device settings are only warned about: the status is 0 and a view is still produced.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find(site + ":2: lines[0].meters[0].settings.appSetting.mode: warning: unknown key"),
            std::string::npos)
      << run.err;
  // A nested key is reported with its full path.
  EXPECT_NE(run.err.find("settings.thresholdSetting.k.Level: warning: unknown key"), std::string::npos) << run.err;
  // One round of one meter gives one view line.
  EXPECT_EQ(e2e::view_lines(run.out).size(), 1u);
}

TEST(Decode, JsonTableAndCsvOfTheSameRecords) {
  // The record is zero-initialised, so every field not set here decodes from zeros.
  AcrelADW300_Data_t record{};
  record.device_id = 9;
  record.pt_ratio = 1;
  record.ct_ratio = 40;
  record.phase_voltage[0] = 2301;
  record.frequency = 4998;
  // The six update_time fields become the stored_time text checked below, each one zero-padded to
  // two digits.
  record.update_time = {2024, 3, 5, 7, 4, 9};
  e2e::TempDir dir;
  const std::string file = dir.file("a,b.bin");  // a comma: quoted in CSV
  {
    std::ofstream out(file, std::ios::binary);
    // Two copies of the same struct are written back to back; the test expects one record per
    // sizeof record bytes.
    for (int i = 0; i < 2; ++i) out.write(reinterpret_cast<const char*>(&record), sizeof record);
  }
  const auto csv = run_runner({"decode", "--format", "csv", file});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = lines_of(csv.out);
  // A header row, then one row per record.
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  EXPECT_EQ(rows[0].rfind("file,index,device_id,stored_time,", 0), 0u) << rows[0];
  EXPECT_NE(rows[0].find(",voltage_a [V],"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(",frequency [Hz],"), std::string::npos) << rows[0];
  // The file name is quoted because it holds a comma; the index counts records from 0.
  EXPECT_EQ(rows[1].rfind("\"" + file + "\",0,9,2024-03-05T07:04:09,", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2].rfind("\"" + file + "\",1,9,2024-03-05T07:04:09,", 0), 0u) << rows[2];
  EXPECT_NE(rows[1].find(",230.1,"), std::string::npos) << rows[1];  // 2301 x 0.1 V, at full precision

  const auto table = run_runner({"decode", "--format", "table", file});
  ASSERT_EQ(table.status, 0) << table.err;
  const auto lines = lines_of(table.out);
  ASSERT_FALSE(lines.empty());
  // Table format opens each record with a line naming the file, the record index, the device and
  // the stored time.
  EXPECT_EQ(lines[0], file + ", record 0, device 9, stored 2024-03-05T07:04:09");
  EXPECT_NE(table.out.find("电源频率"), std::string::npos);

  const auto json = run_runner({"decode", file});
  ASSERT_EQ(json.status, 0) << json.err;
  // JSON output gives one line per record.
  EXPECT_EQ(json_lines(json.out).size(), 2u);
}

}  // namespace
