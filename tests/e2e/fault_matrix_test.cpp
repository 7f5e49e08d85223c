// The fault matrix: the runner polls the simulated meter (fixed registers)
// while the meter commits one kind of line fault, and for each kind:
// - the runner keeps going: every round is run, the status is 0 (1 when a
//   write's echo did not match);
// - the fault is counted under its own kind and under no other, on standard
//   error and in the summary line on standard output;
// - every abandoned round gives a failure line with the kind and the block;
// - every completed round, the first one after the fault included, shows
//   the view that the registers give;
// - the history file holds exactly the completed rounds: one 177-byte
//   record each, none lost, none torn, none doubled.
// Faults strike the second request for registers 30-53, so the first round
// shows the line working and the third the recovery. Times are chosen far
// from the timeout (a third of it, three times it), and the slow meter's
// late reply falls in the pause before the next round, whose first request
// flushes it: no assertion depends on how fast the machine is.
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "adw300/record.h"
#include "e2e_support.h"
#include "expected_view.h"
#include "sim/static_registers.h"
#include "tests/support/record_layout.h"

namespace {

constexpr int kSlave = 1;
constexpr int kTimeoutMs = 200;
constexpr std::size_t kRecordBytes = sizeof(AcrelADW300_Data_t);
// Round period: short, unless a late reply must land between two rounds.
constexpr const char* kQuickInterval = "0.05";
constexpr const char* kSettleInterval = "1.2";  // 3 x timeout late, plus 0.6 s to spare

// The fault strikes the second request for registers 30-53 only.
std::string in_round_two(const std::string& fault) {
  return fault + (fault.find(':') == std::string::npos ? ":" : ",") + "block=30,every=2,times=1";
}

// The runner's error kinds, as its summary at exit names them.
const char* const kErrorKinds[] = {"no-reply", "crc", "wrong-slave", "exception", "truncated", "echo-mismatch"};

struct FaultCase {
  const char* name;
  std::string fault;               // --sim-fault
  std::vector<std::string> extra;  // further options
  int rounds;
  const char* interval;
  std::set<int> abandoned;            // rounds that must not complete
  std::map<std::string, int> errors;  // counts by kind; the others stay 0
  const char* reported = "";          // what the error line for registers 30-53 says, if one is due
  int min_run_ms = 0;                 // for a fault that is no error: proof that it struck
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
  return out << c.name << " (" << c.fault << ")";
}

const FaultCase kCases[] = {
    {"NoReply", in_round_two("timeout"), {}, 3, kQuickInterval, {2}, {{"no-reply", 1}}, "no reply"},
    {"BadCrc", in_round_two("crc"), {}, 3, kQuickInterval, {2}, {{"crc", 1}}, "bad CRC"},
    {"ExceptionReply",
     in_round_two("exception:code=2"),
     {},
     3,
     kQuickInterval,
     {2},
     {{"exception", 1}},
     "exception reply (exception 2: Illegal data address)"},
    // A code that libmodbus has no text for is still named by its number.
    {"ExceptionReplyOfAnUnknownCode",
     in_round_two("exception:code=40"),
     {},
     3,
     kQuickInterval,
     {2},
     {{"exception", 1}},
     "exception reply (exception 40:"},
    {"ReplyFromAnotherSlave",
     in_round_two("wrong-slave"),
     {},
     3,
     kQuickInterval,
     {2},
     {{"wrong-slave", 1}},
     "reply from another slave"},
    {"TruncatedReply",
     in_round_two("truncate"),
     {},
     3,
     kQuickInterval,
     {2},
     {{"truncated", 1}},
     "truncated or malformed reply (frame cut short)"},
    // Stray bytes ahead of the reply: the master reads a frame from the first
    // stray byte on, and its CRC fails.
    {"GarbageAheadOfTheReply", in_round_two("garbage:bytes=6"), {}, 3, kQuickInterval, {2}, {{"crc", 1}}, "bad CRC"},
    // Stray bytes after a good reply: flushed before the next request, so
    // they cost nothing.
    {"NoiseAfterTheReply", in_round_two("noise:bytes=6"), {}, 3, kQuickInterval, {}, {}},
    // The write goes before polling; its echo differs, the rounds are whole.
    // Register 15 is written with the value it holds, so the view stays.
    {"WrongWriteEcho", "wrong-echo:times=1", {"--write", "15=40"}, 3, kQuickInterval, {}, {{"echo-mismatch", 1}}},
    // Silent from the second round's registers 30-53 for three requests:
    // that round and the first request of the next two go unanswered.
    {"MeterGoneForRoundsAndBack",
     in_round_two("gone:requests=3"),
     {},
     6,
     kQuickInterval,
     {2, 3, 4},
     {{"no-reply", 3}},
     "no reply"},
    // Every third request of the 33 is late: 11 x a third of the timeout.
    {"SlowJustUnderTheTimeout",
     "delay:every=3,ms=" + std::to_string(kTimeoutMs / 3),
     {},
     3,
     kQuickInterval,
     {},
     {},
     "",
     11 * (kTimeoutMs / 3)},
    {"SlowJustOverTheTimeout",
     in_round_two("delay:ms=" + std::to_string(kTimeoutMs * 3)),
     {},
     3,
     kSettleInterval,
     {2},
     {{"no-reply", 1}},
     "no reply"},
};

// Local wall-clock time as comparable fields, and a record's stamp likewise.
using Stamp = std::tuple<int, int, int, int, int, int>;

Stamp local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

Stamp stamp_of(const AcrelADW300_Data_t& record) {
  const TTime t = record.update_time;
  return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

std::string text_of(const Stamp& s) {
  return std::to_string(std::get<0>(s)) + "-" + std::to_string(std::get<1>(s)) + "-" + std::to_string(std::get<2>(s)) +
         " " + std::to_string(std::get<3>(s)) + ":" + std::to_string(std::get<4>(s)) + ":" +
         std::to_string(std::get<5>(s));
}

// Register r of the meter as the record holds it (native word).
uint16_t record_register(const AcrelADW300_Data_t& record, int reg) {
  return record_word(record, record_offset_of_register(reg));
}

// The record holds the meter's registers 14-16 and 20-99 as served, its
// device id, and a stamp taken during the run.
void expect_whole_record(const AcrelADW300_Data_t& record, const Stamp& before, const Stamp& after) {
  EXPECT_EQ(record.device_id, static_cast<uint32_t>(kSlave));
  for (int reg = sim::kPtRatioRegister; reg < sim::kRegisterCount; ++reg) {
    if (!is_record_register(reg)) continue;  // never read
    EXPECT_EQ(record_register(record, reg), sim::kStaticRegisters[reg]) << "register " << reg;
  }
  const Stamp stamp = stamp_of(record);
  // A clock set back during the run leaves no window to check against.
  if (before <= after) {
    EXPECT_LE(before, stamp) << text_of(stamp) << " before the run began at " << text_of(before);
    EXPECT_LE(stamp, after) << text_of(stamp) << " after the run ended at " << text_of(after);
  }
}

void expect_view(const Json::Value& view) {
  ASSERT_TRUE(view.isObject());
  const Json::Value expected = e2e::expected_view(sim::kStaticRegisters);
  for (const std::string& key : expected.getMemberNames()) EXPECT_EQ(view[key], expected[key]) << key;
  EXPECT_EQ(view.size(), expected.size() + 1);
}

// "adw300-host: slave 1: rounds completed 2, abandoned 1; errors: no-reply 1, crc 0, ..."
struct Summary {
  int completed = -1;
  int abandoned = -1;
  std::map<std::string, int> errors;
};

Summary summary_of(const std::string& err) {
  Summary summary;
  const std::regex line("adw300-host: slave " + std::to_string(kSlave) +
                        ": rounds completed ([0-9]+), abandoned ([0-9]+); errors: ([^\n]*)");
  std::smatch m;
  if (!std::regex_search(err, m, line)) return summary;
  summary.completed = std::stoi(m[1]);
  summary.abandoned = std::stoi(m[2]);
  const std::string counts = m[3];
  const std::regex count("([a-z-]+) ([0-9]+)");
  for (auto it = std::sregex_iterator(counts.begin(), counts.end(), count); it != std::sregex_iterator(); ++it)
    summary.errors[(*it)[1]] = std::stoi((*it)[2]);
  return summary;
}

// The runner's own lines start with a time stamp, then "adw300-host: ".
int count_lines_with(const std::string& text, const std::string& part) {
  int count = 0;
  for (const std::string& line : lines_of(text)) count += line.find(part) != std::string::npos;
  return count;
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, CountedRecoveredAndStored) {
  const FaultCase& c = GetParam();
  e2e::TempDir dir;
  const std::string history = dir.file("history.bin");
  std::vector<std::string> args{"--sim-static",
                                "--slave",
                                std::to_string(kSlave),
                                "--rounds",
                                std::to_string(c.rounds),
                                "--interval",
                                c.interval,
                                "--timeout-ms",
                                std::to_string(kTimeoutMs),
                                "--history",
                                history,
                                "--sim-fault",
                                c.fault};
  args.insert(args.end(), c.extra.begin(), c.extra.end());

  const Stamp before = local_now();
  const auto started = std::chrono::steady_clock::now();
  const e2e::RunResult run = e2e::run_runner(args);
  const auto run_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const Stamp after = local_now();
  EXPECT_GE(run_ms, c.min_run_ms);

  // The runner keeps going: every round is run, and the run ends well
  // unless a write went wrong.
  ASSERT_EQ(run.status, c.errors.count("echo-mismatch") ? 1 : 0) << run.err;
  const Summary summary = summary_of(run.err);
  const int completed = c.rounds - static_cast<int>(c.abandoned.size());
  EXPECT_EQ(summary.completed, completed) << run.err;
  EXPECT_EQ(summary.abandoned, static_cast<int>(c.abandoned.size())) << run.err;

  // Counted under its own kind, and reported once per count.
  int reported = 0;
  for (const char* kind : kErrorKinds) {
    const auto expected = c.errors.find(kind);
    const int count = expected == c.errors.end() ? 0 : expected->second;
    ASSERT_EQ(summary.errors.count(kind), 1u) << kind << " missing from\n" << run.err;
    EXPECT_EQ(summary.errors.at(kind), count) << kind << "\n" << run.err;
    reported += count;
  }
  EXPECT_EQ(count_lines_with(run.err, "adw300-host: slave " + std::to_string(kSlave) + ", "), reported) << run.err;
  if (*c.reported) {
    EXPECT_EQ(count_lines_with(run.err, "adw300-host: slave " + std::to_string(kSlave) +
                                            ", registers 30-53 (read): " + c.reported),
              1)
        << run.err;
  }

  // Each completed round, and only those, shows the registers' view; each
  // abandoned round a failure line, the first at the block struck, the
  // later ones at the first block of their round.
  std::set<int> rounds_shown;
  std::set<int> rounds_failed;
  int summaries = 0;
  for (const Json::Value& line : json_lines(run.out)) {
    if (line.isMember("write")) {
      EXPECT_EQ(line["result"], c.errors.count("echo-mismatch") ? 3 : 1) << line;
      continue;
    }
    if (line.isMember("summary")) {
      ++summaries;
      EXPECT_EQ(line["slave"], kSlave);
      EXPECT_EQ(line["summary"]["rounds_completed"], summary.completed) << line;
      EXPECT_EQ(line["summary"]["rounds_abandoned"], summary.abandoned) << line;
      for (const auto& count : summary.errors) EXPECT_EQ(line["summary"]["errors"][count.first], count.second) << line;
      continue;
    }
    if (line.isMember("error")) {
      EXPECT_EQ(line["slave"], kSlave);
      EXPECT_EQ(c.errors.count(line["error"].asString()), 1u) << line;
      EXPECT_EQ(line["registers"], rounds_failed.empty() ? "30-53" : "14-15") << line;
      EXPECT_TRUE(std::regex_match(line["time"].asString(),
                                   std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}")))
          << line;
      EXPECT_TRUE(rounds_failed.insert(line["round"].asInt()).second) << "round failed twice";
      continue;
    }
    ASSERT_TRUE(line.isMember("view")) << line;
    SCOPED_TRACE("round " + line["round"].asString());
    EXPECT_EQ(line["slave"], kSlave);
    EXPECT_TRUE(rounds_shown.insert(line["round"].asInt()).second) << "round shown twice";
    expect_view(line["view"]);
  }
  std::set<int> rounds_completed;
  for (int round = 1; round <= c.rounds; ++round) {
    if (!c.abandoned.count(round)) rounds_completed.insert(round);
  }
  EXPECT_EQ(rounds_shown, rounds_completed) << run.out;
  EXPECT_EQ(rounds_failed, c.abandoned) << run.out;
  EXPECT_EQ(summaries, 1) << run.out;

  // History: one whole record per completed round, in order.
  const std::string bytes = e2e::read_file(history);
  ASSERT_EQ(bytes.size() % kRecordBytes, 0u) << "a torn record at the end";
  ASSERT_EQ(bytes.size() / kRecordBytes, static_cast<std::size_t>(completed));
  Stamp previous{};
  for (int i = 0; i < completed; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    AcrelADW300_Data_t record;
    std::memcpy(&record, bytes.data() + i * kRecordBytes, kRecordBytes);
    expect_whole_record(record, before, after);
    if (before <= after) {
      EXPECT_LE(previous, stamp_of(record)) << "stamps out of order";
    }
    previous = stamp_of(record);
  }

  // ...and each decodes, through the plug-in, to the registers' view.
  const e2e::RunResult decode = e2e::run_runner({"decode", history});
  ASSERT_EQ(decode.status, 0) << decode.err;
  const auto decoded = json_lines(decode.out);
  ASSERT_EQ(decoded.size(), static_cast<std::size_t>(completed));
  for (const Json::Value& line : decoded) {
    SCOPED_TRACE("decoded record " + line["index"].asString());
    EXPECT_EQ(line["device_id"], kSlave);
    expect_view(line["view"]);
  }
}

INSTANTIATE_TEST_SUITE_P(LineFaults, FaultMatrix, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
