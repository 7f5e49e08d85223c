// The store (--store): its file (schema version, what it refuses and leaves
// untouched), the writer thread (order, a full queue, a failing disk), and
// the runner against the simulated meter: every printed round is in the
// store, after a SIGKILL and after the disk filled up.
#include <sys/resource.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "runner/store/store.h"
#include "runner/polling/sink.h"
#include "runner/store/store_sink.h"

namespace {

using runner::RoundRecord;
using runner::Store;
using runner::StoreError;

// A plain SQLite connection, as a user's sqlite3 shell would see the file.
class Sql {
 public:
  // sqlite3_open creates a missing file, which is how the foreign file below gets made.
  explicit Sql(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Sql() { sqlite3_close(db_); }
  // Not copyable, so each handle is closed exactly once.
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    // sqlite3_exec hands back a message that the caller must release with sqlite3_free, which
    // accepts null when there was no error.
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    sqlite3_free(error);
  }
  // The first column of the first row, as text ("" without a row).
  std::string text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::string value;
    // A NULL value in the column also leaves the result as "".
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  }
  // Prefixing "0" makes a missing row read as 0, and "5" becomes "05", which is still 5.
  long long number(const std::string& sql) { return std::stoll("0" + text(sql)); }

 private:
  sqlite3* db_ = nullptr;
};

// Every round goes on "line1". The record is filled with a single byte so that readers can tell
// rounds apart by record[0].
RoundRecord round_of(int slave, int64_t received_ms, unsigned char fill, const std::string& name = "") {
  RoundRecord round;
  round.line = "line1";
  round.slave = slave;
  round.name = name;
  round.received_ms = received_ms;
  round.record.fill(fill);
  return round;
}

// Collects ids in the order for_each visits them. Returning true from the callback keeps the walk
// going.
std::vector<int64_t> ids_of(Store& store, const runner::RoundFilter& filter) {
  std::vector<int64_t> ids;
  store.for_each(filter, [&](const runner::StoredRound& round) {
    ids.push_back(round.id);
    return true;
  });
  return ids;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character past each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(StoreFile, ANewFileGetsTheSchemaAndAWriteAheadLog) {
  e2e::TempDir dir;
  const std::string path = dir.file("new.sqlite");
  { Store store(path, Store::Access::kWrite); }
  Sql sql(path);
  EXPECT_EQ(sql.number("PRAGMA user_version"), Store::kSchemaVersion);
  EXPECT_EQ(sql.number("PRAGMA application_id"), Store::kApplicationId);
  EXPECT_EQ(sql.text("PRAGMA journal_mode"), "wal");
  // An empty file (as `touch` leaves it) is a new store too.
  const std::string empty = dir.file("empty.sqlite");
  // The temporary stream creates a zero-byte file and closes it at once.
  std::ofstream{empty};
  EXPECT_EQ(Store(empty, Store::Access::kWrite).schema_version(), Store::kSchemaVersion);
}

TEST(StoreFile, FilesThatAreNoStoreOfOursAreRefusedByNameAndLeftUntouched) {
  e2e::TempDir dir;
  const std::string garbage = dir.file("garbage.sqlite");
  // 4096 bytes that do not start with the SQLite header.
  std::ofstream(garbage) << std::string(4096, 'x');
  const std::string foreign = dir.file("foreign.sqlite");
  { Sql(foreign).exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"); }
  const std::string newer = dir.file("newer.sqlite");
  { Store store(newer, Store::Access::kWrite); }
  { Sql(newer).exec("PRAGMA user_version = 99"); }
  // A store whose first page was overwritten in the middle (a damaged disk).
  const std::string damaged = dir.file("damaged.sqlite");
  {
    Store store(damaged, Store::Access::kWrite);
    for (int i = 0; i < 50; ++i) store.append(round_of(1, i, 1));
  }
  {
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite's header takes the first 100 bytes. Writing from offset 100 leaves the header intact,
    // so the file still looks like SQLite, but its first page is damaged.
    file.seekp(100);
    file << std::string(3000, '\x5a');
  }
  const std::string empty = dir.file("empty.sqlite");
  std::ofstream{empty};

  struct Case {
    std::string path;
    Store::Access access;
    std::string message;
  };
  // Messages are matched as substrings, so the damaged case checks only the prefix naming the
  // file.
  const Case cases[] = {
      {garbage, Store::Access::kWrite, "store " + garbage + " is not an SQLite database"},
      {garbage, Store::Access::kRead, "store " + garbage + " is not an SQLite database"},
      {foreign, Store::Access::kWrite, "store " + foreign + " is an SQLite database but not a store of adw300-host"},
      {newer, Store::Access::kWrite, "store " + newer + " has schema version 99, newer than this adw300-host reads (" +
                                             std::to_string(Store::kSchemaVersion) + ")"},
      {newer, Store::Access::kRead, "store " + newer + " has schema version 99"},
      {damaged, Store::Access::kWrite, "store " + damaged},
      {empty, Store::Access::kRead, "store " + empty + " is empty"},
      {dir.file("missing.sqlite"), Store::Access::kRead, "cannot open store " + dir.file("missing.sqlite")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Snapshot taken before opening, to prove the refused file is left byte for byte as it was.
    const std::string before = e2e::read_file(c.path);
    try {
      Store store(c.path, c.access);
      ADD_FAILURE() << "opened";
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // An empty snapshot skips the comparison, as for the zero-byte file.
    if (!before.empty()) {
      EXPECT_EQ(e2e::read_file(c.path), before) << "the file was changed";
    }
  }
}

// Files written by earlier versions, made here with their own schema:
// version 1 (no outbox) and 2 (meters without their line, several lines'
// meters named "LINE/NAME").
TEST(StoreFile, OlderFilesAreMigratedAndKeepTheirRounds) {
  const char* const kVersion1 =
      "CREATE TABLE meter(id INTEGER PRIMARY KEY, slave INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE (slave, name));"
      "CREATE TABLE round(id INTEGER PRIMARY KEY, meter INTEGER NOT NULL REFERENCES meter(id),"
      "  received_ms INTEGER NOT NULL, stored_s INTEGER NOT NULL, record BLOB NOT NULL);"
      "CREATE INDEX round_by_meter_time ON round(meter, received_ms);";
  const std::string kVersion2 =
      std::string(kVersion1) + "CREATE TABLE mqtt_outbox(round INTEGER PRIMARY KEY, topic TEXT NOT NULL, payload TEXT NOT NULL);";
  // Each schema version gets its own temporary directory and file.
  for (const auto& [version, schema] : {std::pair<int, std::string>{1, kVersion1}, {2, kVersion2}}) {
    SCOPED_TRACE(version);
    e2e::TempDir dir;
    const std::string path = dir.file("old.sqlite");
    {
      Sql old(path);
      old.exec(schema);
      // Version 2 kept several lines' meters as "LINE/NAME" in the name column.
      old.exec("INSERT INTO meter(id, slave, name) VALUES (1, 3, 'panel-a/incomer')");
      old.exec("INSERT INTO round(meter, received_ms, stored_s, record) VALUES (1, 1000, 0, zeroblob(177))");
      // The application id and version mark the file as an older store of this program, so opening
      // it migrates it instead of refusing it.
      old.exec("PRAGMA application_id = " + std::to_string(Store::kApplicationId));
      old.exec("PRAGMA user_version = " + std::to_string(version));
    }
    Store store(path, Store::Access::kWrite);
    EXPECT_EQ(store.schema_version(), Store::kSchemaVersion);
    RoundRecord with_message = round_of(3, 2000, 8);
    with_message.line = "panel-a";
    with_message.name = "incomer";
    // Storing an outbox message with the round only works if migration from version 1 created the
    // outbox table.
    with_message.outbox = runner::OutboxMessage{"adw300/slave1/state", "{\"slave\":1}"};
    const int64_t id = store.append(with_message);
    const std::vector<runner::UnsentRound> unsent = store.unsent_after(0, 10);
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0].id, id);
    EXPECT_EQ(unsent[0].message.payload, "{\"slave\":1}");
    // The old meter keeps its name, with no line; the new one has both.
    std::vector<std::string> meters;
    for (const runner::StoredMeter& meter : store.meters()) {
      meters.push_back(meter.line + "|" + std::to_string(meter.slave) + "|" + meter.name + "|" +
                       std::to_string(meter.rounds));
    }
    // The migrated meter keeps its combined name under an empty line and sorts first.
    EXPECT_EQ(meters, std::vector<std::string>({"|3|panel-a/incomer|1", "panel-a|3|incomer|1"}));
  }
}

TEST(StoreFile, AReadOnlyFileIsRefusedForWritingButExports) {
  // Root ignores file permissions, so the read-only refusal cannot happen when running as root.
  if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only files";
  e2e::TempDir dir;
  const std::string path = dir.file("ro.sqlite");
  {
    Store store(path, Store::Access::kWrite);
    store.append(round_of(1, 5, 1));
  }
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees a StoreError.
  EXPECT_THROW(
      {
        try {
          Store store(path, Store::Access::kWrite);
        } catch (const StoreError& e) {
          EXPECT_NE(std::string(e.what()).find("store " + path + " is read-only"), std::string::npos) << e.what();
          throw;
        }
      },
      StoreError);
  // Read access does not need write permission and still finds the one round.
  Store reader(path, Store::Access::kRead);
  EXPECT_EQ(ids_of(reader, {}).size(), 1u);
}

TEST(StoreFile, RoundsComeBackPerMeterInTimeOrderAndFiltered) {
  e2e::TempDir dir;
  const std::string path = dir.file("rounds.sqlite");
  Store store(path, Store::Access::kWrite);
  // Interleaved meters; slave 2 under two names (renamed), and a clock that
  // went back once.
  const int64_t a = store.append(round_of(2, 1000, 1, "feeder"));
  const int64_t b = store.append(round_of(1, 1000, 2));
  const int64_t c = store.append(round_of(2, 3000, 3, "feeder"));
  const int64_t d = store.append(round_of(1, 500, 4));
  const int64_t e = store.append(round_of(2, 2000, 5, "pump"));
  // Ids are handed out 1 to 5 in append order.
  EXPECT_EQ(std::vector<int64_t>({a, b, c, d, e}), std::vector<int64_t>({1, 2, 3, 4, 5}));

  const auto select = [](std::optional<int> slave, const char* name, std::optional<int64_t> from,
                          std::optional<int64_t> to) {
    runner::RoundFilter filter;
    filter.slave = slave;
    if (name) filter.name = name;
    filter.from_ms = from;
    filter.to_ms = to;
    return filter;
  };
  const auto none = std::nullopt;
  // Grouped by meter (slave 1, then slave 2 as feeder, then as pump) and by received_ms within
  // each. So d at 500 comes before b at 1000 even though it was appended later.
  EXPECT_EQ(ids_of(store, {}), std::vector<int64_t>({d, b, a, c, e}));
  EXPECT_EQ(ids_of(store, select(2, nullptr, none, none)), std::vector<int64_t>({a, c, e}));
  EXPECT_EQ(ids_of(store, select(none, "feeder", none, none)), std::vector<int64_t>({a, c}));
  // from_ms is inclusive: only d at 500 falls away.
  EXPECT_EQ(ids_of(store, select(none, nullptr, 1000, none)), std::vector<int64_t>({b, a, c, e}));  // inclusive
  // to_ms is exclusive: e at exactly 2000 is left out.
  EXPECT_EQ(ids_of(store, select(none, nullptr, none, 2000)), std::vector<int64_t>({d, b, a}));     // exclusive
  // Slave 2 in [1500, 3000) excludes a at 1000 and c at 3000, leaving only e.
  EXPECT_EQ(ids_of(store, select(2, nullptr, 1500, 3000)), std::vector<int64_t>({e}));
  EXPECT_EQ(ids_of(store, select(3, nullptr, none, none)), std::vector<int64_t>());

  Store reader(path, Store::Access::kRead);
  // A second handle, opened for reading while the writer is still open.
  reader.for_each(select(1, nullptr, none, none), [&](const runner::StoredRound& round) {
    EXPECT_EQ(round.slave, 1);
    EXPECT_EQ(round.record[0], round.id == b ? 2 : 4);
    return true;
  });
}

TEST(StoreFile, ExpiredRoundsGoInBatchesOldestFirst) {
  e2e::TempDir dir;
  Store store(dir.file("keep.sqlite"), Store::Access::kWrite);
  for (int i = 0; i < 10; ++i) {
    store.append(round_of(1, i * 10, 1));
    store.append(round_of(2, i * 10 + 5, 2));
  }
  // Before 50: slave 1 at 0..40 and slave 2 at 5..45, ten rounds.
  EXPECT_EQ(store.delete_before(50, 4), 4);
  // Ten expired rounds in batches of four come out as 4, 4, 2 and then 0.
  EXPECT_EQ(store.delete_before(50, 4), 4);
  EXPECT_EQ(store.delete_before(50, 4), 2);
  EXPECT_EQ(store.delete_before(50, 4), 0);
  std::vector<int64_t> left;
  store.for_each({}, [&](const runner::StoredRound& round) {
    EXPECT_GE(round.received_ms, 50);
    left.push_back(round.received_ms);
    return true;
  });
  // The ten rounds at 50 and later remain.
  EXPECT_EQ(left.size(), 10u);
}

// A one-way signal between the writer's thread and the test.
class Flag {
 public:
  void set() {
    const std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting on a predicate means a set() that happens before wait() is not lost.
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// A sink that records the rounds it hears, and holds the first one until
// released: the queue behind it fills up as behind a stalled disk.
class StallingSink : public runner::Sink {
 public:
  void on_round(const runner::RoundEventPtr& event) override {
    rounds.push_back(event->round);
    // The first round blocks the queue's thread until the test releases it.
    if (rounds.size() == 1) {
      stalled.set();
      release.wait();
    }
    // The fourth round heard means rounds 2 to 4 have drained after the release.
    if (rounds.size() == 4) drained.set();
  }
  std::vector<int> rounds;  // the queue's thread appends; read once it is idle
  Flag stalled, release, drained;
};

runner::RoundEventPtr numbered(int round) {
  auto event = std::make_shared<runner::RoundEvent>();
  event->round = round;
  return event;
}

TEST(QueuedSink, AFullQueueDropsCountsAndSaysSoOncePerStall) {
  std::ostringstream err;
  runner::SharedStream shared(err);
  StallingSink inner;
  // The queue holds three waiting rounds, as the drops below show.
  runner::QueuedSink queue(inner, {"store queue.sqlite", 3, 0}, shared);
  queue.on_round(numbered(1));
  // Waits until round 1 has left the queue and is stalled inside the sink, so the queue starts
  // empty.
  inner.stalled.wait();
  for (int i = 2; i <= 7; ++i) queue.on_round(numbered(i));  // 2-4 wait; 5, 6 and 7 are dropped
  // Three drops in a row produce the warning once.
  EXPECT_EQ(count_of(err.str(), "adw300-host: store queue.sqlite is not keeping up"), 1u) << err.str();

  // Once the queue has drained, the next round says what the stall cost.
  inner.release.set();
  // Waiting for the drain first means round 8 is the one that reports what the stall cost.
  inner.drained.wait();
  queue.on_round(numbered(8));
  queue.finish();
  EXPECT_NE(err.str().find("takes rounds again; dropped 3 rounds"), std::string::npos) << err.str();
  EXPECT_EQ(queue.dropped(), 3);
  EXPECT_EQ(inner.rounds, std::vector<int>({1, 2, 3, 4, 8}));
}

TEST(StoreSink, RemovesExpiredRoundsInBatchesBetweenRounds) {
  e2e::TempDir dir;
  const std::string path = dir.file("keep.sqlite");
  {
    Store store(path, Store::Access::kWrite);
    for (int i = 0; i < 25; ++i) store.append(round_of(1, i, 1));  // 1970: long expired
  }
  std::ostringstream err;
  runner::FanOut next;
  runner::StorePlan plan;
  // keep_days 1 expires all 25 rounds (received_ms 0 to 24), and at most 10 go per idle call.
  plan.keep_days = 1;
  plan.expire_batch = 10;
  runner::StoreSink sink(std::make_unique<Store>(path, Store::Access::kWrite), plan, next, nullptr, err);
  // A whole batch says more are due; the last, short one says none are.
  EXPECT_TRUE(sink.idle());
  EXPECT_TRUE(sink.idle());
  EXPECT_FALSE(sink.idle());
  EXPECT_EQ(sink.counts().expired, 25);
  // Checked over a plain SQLite connection, outside the Store class.
  EXPECT_EQ(Sql(path).number("SELECT count(*) FROM round"), 0);
  EXPECT_EQ(err.str(), "");
}

// The runner against the simulated meter: rounds go in until the file size
// limit stops the store; polling and printing of what was stored go on, the
// failure is said once, and the file keeps every round committed before.
TEST(StoreRunner, AFullDiskIsReportedOnceAndTheStoreKeepsWhatWasCommitted) {
  e2e::TempDir dir;
  const std::string path = dir.file("full.sqlite");
  e2e::RunResult run;
  {
    // A 192 KiB file size limit, held only for this block around the single runner run.
    e2e::FileSizeLimit limit(192 * 1024);
    ASSERT_TRUE(limit.active());
    run = e2e::run_runner({"--rounds", "60", "--interval", "0", "--store", path});
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("rounds completed 60, abandoned 0"), std::string::npos) << run.err;
  // Exactly two store lines: the one failure, and the final counts.
  EXPECT_EQ(count_of(run.err, "adw300-host: store " + path + ": "), 2u) << run.err;  // the failure, the counts
  EXPECT_NE(run.err.find("adw300-host: store " + path + ": cannot store a round: "), std::string::npos) << run.err;

  const auto lines = e2e::view_lines(run.out);
  ASSERT_GT(lines.size(), 0u);
  // Only rounds that were stored are printed, so fewer than 60 lines means the limit did stop
  // writes.
  ASSERT_LT(lines.size(), 60u) << "the limit did not stop the store";
  // Stored and failed together make up all 60 rounds, and the writer queue dropped none.
  EXPECT_NE(run.err.find("rounds stored " + std::to_string(lines.size()) + ", failed " +
                         std::to_string(60 - lines.size()) + ", dropped 0"),
            std::string::npos)
      << run.err;

  Sql sql(path);
  // The file stays consistent after the failed writes.
  EXPECT_EQ(sql.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sql.number("SELECT count(*) FROM round"), static_cast<long long>(lines.size()));
  for (const Json::Value& line : lines) {
    // Every printed store_id must name a committed row.
    EXPECT_EQ(sql.number("SELECT count(*) FROM round WHERE id = " + line["store_id"].asString()), 1) << line;
  }
}

TEST(StoreRunner, EveryRoundPrintedBeforeASigkillIsInTheStore) {
  e2e::TempDir dir;
  const std::string path = dir.file("killed.sqlite");
  std::vector<Json::Value> printed;
  {
    e2e::Child host({e2e::kHostPath, "--interval", "0", "--slave", "1,2", "--store", path});
    // Forty rounds are printed before the kill; each line carries the store id it was given.
    for (int i = 0; i < 40; ++i) printed.push_back(parse_json(host.read_line()));
    host.send_signal(SIGKILL);
    const auto run = host.wait();
    EXPECT_NE(run.status, 0);
  }
  Sql sql(path);
  EXPECT_EQ(sql.text("PRAGMA integrity_check"), "ok");
  for (const Json::Value& line : printed) {
    ASSERT_TRUE(line.isMember("store_id")) << line;
    // Each printed round's row must join to a meter with the printed slave, so the round was
    // committed before it was printed.
    EXPECT_EQ(sql.number("SELECT m.slave FROM round r JOIN meter m ON m.id = r.meter WHERE r.id = " +
                         line["store_id"].asString()),
              line["slave"].asInt())
        << line;
  }
  // The runner goes on with the same file.
  const auto again = e2e::run_program({e2e::kHostPath, "--rounds", "1", "--interval", "0", "--store", path});
  ASSERT_EQ(again.status, 0) << again.err;
  // The new id comes after the last printed one, so ids keep increasing across runs.
  EXPECT_GT(json_lines(again.out).at(0)["store_id"].asInt64(), printed.back()["store_id"].asInt64());
}

// The store keeps each meter under its line, slave id and name from the site
// file, so that export --name (or --line and --slave) finds it.
TEST(StoreRunner, MetersAreStoredUnderTheirLineSlaveAndName) {
  struct Case {
    const char* site;
    std::vector<std::string> meters;  // "line|slave|name" as the store holds them, in its order
  };
  // A meter with no name is stored with an empty name, and a single unnamed line is stored as
  // "line1".
  const Case cases[] = {
      {R"({"lines": [{"simulated": true, "interval_s": 0, "meters": [{"slave": 1, "name": "feeder 3"}, {"slave": 2}]}]})",
       {"line1|1|feeder 3", "line1|2|"}},
      {R"({"lines": [{"name": "a", "simulated": true, "interval_s": 0, "meters": [{"slave": 1, "name": "incomer"}, {"slave": 2}]},
                     {"name": "b", "simulated": true, "interval_s": 0, "meters": [{"slave": 1}]}]})",
       {"a|1|incomer", "a|2|", "b|1|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    e2e::TempDir dir;
    const std::string site = dir.file("site.json");
    std::ofstream(site) << c.site;
    const std::string path = dir.file("meters.sqlite");
    const auto run = e2e::run_runner({"--config", site, "--rounds", "1", "--sim-static", "--store", path});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> meters;
    for (const runner::StoredMeter& meter : Store(path, Store::Access::kRead).meters()) {
      meters.push_back(meter.line + "|" + std::to_string(meter.slave) + "|" + meter.name);
    }
    EXPECT_EQ(meters, c.meters);
    // The name is the text after the last '|'.
    const std::string first_name = c.meters.front().substr(c.meters.front().rfind('|') + 1);
    const auto exported = e2e::run_runner({"export", "--store", path, "--name", first_name});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // Exporting by that name finds the one round of the first meter.
    EXPECT_EQ(e2e::view_lines(exported.out).size(), 1u) << exported.out;
  }
}

TEST(StoreRunner, AStoreThatCannotBeUsedStopsTheRunnerBeforeItPolls) {
  e2e::TempDir dir;
  const std::string garbage = dir.file("garbage.sqlite");
  std::ofstream(garbage) << std::string(2048, 'x');
  const auto run = e2e::run_runner({"--rounds", "1", "--store", garbage});
  // Status 2, nothing printed, and the garbage file left unchanged.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("adw300-host: store " + garbage + " is not an SQLite database"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(e2e::read_file(garbage), std::string(2048, 'x'));
}

}  // namespace
