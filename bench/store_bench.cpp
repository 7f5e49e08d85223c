// The store's costs (scripts/bench): how long one round's commit takes in
// the runner's own mode (write-ahead log, synchronous=FULL: the log is synced
// at every commit), the bytes one round takes in the file, and how fast
// export renders a million stored rounds through the plug-in's view.
//   store_bench PLUGIN DIR WIRE_MS [ROUNDS [COMMITS]]
// DIR: where the stores go (a real disk, not a tmpfs); WIRE_MS: the wire
// floor of a 9600-baud round, against which a commit is weighed; ROUNDS
// (default a million) and COMMITS (default 2000): tiny for a smoke run.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "runner/commands/export.h"
#include "runner/meter/plugin.h"
#include "runner/core/clocks.h"
#include "runner/store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of this process: on a shared machine the wall clock measures the
// other processes too.
double cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr int kCommitRounds = 2000;  // commits timed one by one
constexpr double kCommitShareGoal = 0.01;  // of the 9600-baud wire floor
constexpr double kBytesPerRoundGoal = 250;
constexpr int64_t kRoundMs = 1000;  // one round a second

// A record as a round leaves it: the meter's values drift from round to round.
runner::RecordBytes record_of(int64_t round) {
  runner::RecordBytes record{};
  AcrelADW300_Data_t fields{};
  fields.device_id = 1;
  fields.pt_ratio = 1;
  fields.ct_ratio = 40;
  for (int k = 0; k < 3; ++k) {
    fields.phase_voltage[k] = static_cast<uint16_t>(2300 + (round * 7 + k) % 20);
    fields.phase_current[k] = static_cast<uint16_t>(500 + (round * 13 + k) % 50);
  }
  fields.total_energy[0] = {static_cast<uint16_t>(round >> 16), static_cast<uint16_t>(round)};
  const int64_t second = round % 86400;
  fields.update_time = {2026, 1, static_cast<uint8_t>(1 + round / 86400 % 28), static_cast<uint8_t>(second / 3600),
                        static_cast<uint8_t>(second / 60 % 60), static_cast<uint8_t>(second % 60)};
  std::memcpy(record.data(), &fields, sizeof fields);
  return record;
}

void remove_store(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

long long file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "store_bench: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Rounds by direct inserts in one transaction, in the schema the runner
// creates: how a year-long store looks, made in seconds.
void fill(const std::string& path, int64_t rounds) {
  { runner::Store create(path, runner::Store::Access::kWrite); }
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db, "open");
  check(sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN; INSERT INTO meter(line, slave, name) VALUES ('line1', 1, 'feeder 1')",
                     nullptr, nullptr, nullptr),
        db, "begin");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO round(meter, received_ms, stored_s, record) VALUES (1, ?1, ?2, ?3)", -1,
                           &insert, nullptr),
        db, "prepare");
  const int64_t start_ms = 1767225600000;  // 2026-01-01T00:00:00Z
  for (int64_t i = 0; i < rounds; ++i) {
    const runner::RecordBytes record = record_of(i);
    sqlite3_bind_int64(insert, 1, start_ms + i * kRoundMs);
    sqlite3_bind_int64(insert, 2, start_ms / 1000 + i);
    sqlite3_bind_blob(insert, 3, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// Counts what export writes, and throws it away.
class CountingBuf : public std::streambuf {
 public:
  long long bytes = 0;

 protected:
  int_type overflow(int_type ch) override {
    ++bytes;
    return ch;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += n;
    return n;
  }
};

// Points std::cout at a buffer for as long as it lives, then back: the
// standard streams are flushed at exit, after main's locals are gone.
class CoutTo {
 public:
  explicit CoutTo(std::streambuf* buffer) : saved_(std::cout.rdbuf(buffer)) {}
  ~CoutTo() { std::cout.rdbuf(saved_); }
  CoutTo(const CoutTo&) = delete;
  CoutTo& operator=(const CoutTo&) = delete;

 private:
  std::streambuf* saved_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

const char* verdict(bool met) {
  return met ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: store_bench PLUGIN DIR WIRE_MS [ROUNDS [COMMITS]]\n");
    return 2;
  }
  // The plug-in's diagnostic lines ("rvSize is 0" per restored record) go
  // nowhere; the figures go to standard output through stdio.
  CountingBuf quiet;
  const CoutTo quiet_cout(&quiet);
  const runner::Plugin plugin = runner::Plugin::load(argv[1]);
  const std::string dir = argv[2];
  const double wire_ms = std::atof(argv[3]);
  const int64_t rounds = argc > 4 ? std::atoll(argv[4]) : 1000000;
  const int commits = argc > 5 ? std::atoi(argv[5]) : kCommitRounds;

  // Commits as the runner's writer makes them, one round per transaction.
  const std::string commits_path = dir + "/commits.sqlite";
  remove_store(commits_path);
  std::vector<double> commit_ms;
  {
    runner::Store store(commits_path, runner::Store::Access::kWrite);
    runner::RoundRecord round;
    round.slave = 1;
    round.name = "feeder 1";
    for (int i = 0; i < commits; ++i) {
      round.received_ms = runner::ms_since_epoch(runner::WallClock::now());
      round.record = record_of(i);
      const auto start = Clock::now();
      store.append(round);
      commit_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  double total_ms = 0;
  for (double ms : commit_ms) total_ms += ms;
  const double median = percentile(commit_ms, 0.5);
  const double p99 = percentile(commit_ms, 0.99);
  const double goal_ms = wire_ms * kCommitShareGoal;
  std::printf("commit of one round (WAL, synchronous=FULL, %d rounds on %s):\n", commits, dir.c_str());
  std::printf("  %.0f rounds committed per second; median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              commits / (total_ms / 1e3), median, p99, percentile(commit_ms, 1.0));
  std::printf("  goal: under 1%% of the 9600-baud wire floor (%.3f ms): %.3f ms, median %.2f%% (%s), p99 %.2f%% (%s)\n",
              wire_ms, goal_ms, median / wire_ms * 100, verdict(median <= goal_ms), p99 / wire_ms * 100,
              verdict(p99 <= goal_ms));
  std::fflush(stdout);
  remove_store(commits_path);

  // A store of `rounds` rounds: its size, and export through the view.
  const std::string big_path = dir + "/rounds.sqlite";
  remove_store(big_path);
  const auto fill_start = Clock::now();
  fill(big_path, rounds);
  const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();
  const double per_round = static_cast<double>(file_size(big_path)) / static_cast<double>(rounds);
  std::printf("store of %lld rounds of one meter (direct inserts, %.1f s):\n", static_cast<long long>(rounds), fill_s);
  std::printf("  %lld bytes, %.1f bytes per round (the record is %zu); goal under %.0f: %s\n",
              file_size(big_path), per_round, sizeof(runner::RecordBytes), kBytesPerRoundGoal,
              verdict(per_round < kBytesPerRoundGoal));
  std::printf("  a year at one round a second (31 536 000 rounds): %.2f GB\n", per_round * 31536000 / 1e9);
  std::fflush(stdout);

  for (const runner::OutputFormat format : {runner::OutputFormat::kCsv, runner::OutputFormat::kJson}) {
    CountingBuf sink;
    std::ostream out(&sink);
    std::ostream err(&sink);
    runner::ExportRequest request;
    request.store_path = big_path;
    request.format = format;
    const auto start = Clock::now();
    const double cpu_start = cpu_s();
    const int status = runner::export_rounds(&plugin, request, out, err);
    const double cpu = cpu_s() - cpu_start;
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  export --format %s: %.0f records per CPU second (%.1f s CPU, %.1f s wall, %.0f MB written, "
                "status %d)\n",
                format == runner::OutputFormat::kCsv ? "csv " : "json", static_cast<double>(rounds) / cpu, cpu, s,
                static_cast<double>(sink.bytes) / 1e6, status);
    std::fflush(stdout);
  }
  remove_store(big_path);
  return 0;
}
