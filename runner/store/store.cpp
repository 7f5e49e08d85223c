/*
 * Keeps the meters' rounds, events and MQTT outbox in one SQLite file through a single connection.
 * The constructor opens the file and refuses one of another application or of a newer schema; for
 * reading, it also refuses an empty or older file. A writer then switches to write-ahead logging,
 * migrates and prepares its insert statements, so those statements exist only for a store opened
 * with Access::kWrite. Each write runs in its own BEGIN IMMEDIATE transaction and rolls back on a
 * StoreError; meter ids are found or created inside it and cached in meters_ only after the
 * commit. Reads step prepared queries row by row into callbacks that can stop early.
 */
#include "runner/store/store.h"

#include <sqlite3.h>

#include <cstring>
#include <limits>
#include <vector>

namespace runner {

namespace {

// Step k takes a file from schema version k to k + 1. Append steps; never
// change one that has shipped.
//
// round: one meter's completed round. Its integer key is the order of
// arrival, the handle a later outbox (rounds still to be published) refers
// to. The record is the source of truth; meter, received_ms and stored_s are
// derived from what the runner knew when it stored it. One index, on
// (meter, received_ms): what export, plot and the retention select on.
constexpr const char* kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE meter("
    "  id INTEGER PRIMARY KEY,"
    "  slave INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  UNIQUE (slave, name));"
    "CREATE TABLE round("
    "  id INTEGER PRIMARY KEY,"
    "  meter INTEGER NOT NULL REFERENCES meter(id),"
    "  received_ms INTEGER NOT NULL,"
    "  stored_s INTEGER NOT NULL,"
    "  record BLOB NOT NULL);"
    "CREATE INDEX round_by_meter_time ON round(meter, received_ms);",
    // 1 -> 2: the MQTT outbox. A round stored with --mqtt has a row here,
    // written in the round's own transaction, until the broker acknowledges
    // it (PUBACK): being sent is leaving this table. The message is kept
    // whole, so a restart publishes exactly what the round produced.
    "CREATE TABLE mqtt_outbox("
    "  round INTEGER PRIMARY KEY,"
    "  topic TEXT NOT NULL,"
    "  payload TEXT NOT NULL);",
    // 2 -> 3: a meter is its line, slave id and name. Before, a runner of
    // several lines stored "LINE/NAME" as the name; those meters keep that
    // name with an empty line, which they are still found by.
    "CREATE TABLE meter_v3("
    "  id INTEGER PRIMARY KEY,"
    "  line TEXT NOT NULL,"
    "  slave INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  UNIQUE (line, slave, name));"
    "INSERT INTO meter_v3(id, line, slave, name) SELECT id, '', slave, name FROM meter;"
    "DROP TABLE meter;"
    "ALTER TABLE meter_v3 RENAME TO meter;",
    // 3 -> 4: what happened to a meter besides its rounds (an alarm raised or
    // cleared, a counter taken as reset): its kind ("alarm", "counter_reset"),
    // the time it happened and what the output that noted it says of it, as
    // a JSON object.
    "CREATE TABLE event("
    "  id INTEGER PRIMARY KEY,"
    "  meter INTEGER NOT NULL REFERENCES meter(id),"
    "  time_ms INTEGER NOT NULL,"
    "  kind TEXT NOT NULL,"
    "  detail TEXT NOT NULL);"
    "CREATE INDEX event_by_time ON event(time_ms);",
};
// Migration k is kMigrations[k], so the array needs exactly kSchemaVersion entries for migrate()
// to run every step from a file's version up to the current one without reading past the end.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == Store::kSchemaVersion, "one step per version");

// How long a write waits for a reader (an export) that holds the file.
constexpr int kBusyTimeoutMs = 5000;

// Parameters left unbound read as NULL, so each "?n IS NULL OR" test lets an unset part of the
// filter match every meter. r.id breaks ties between rounds of one meter received in the same
// millisecond, which keeps the order stable.
const char* const kSelectRounds =
    "SELECT r.id, m.line, m.slave, m.name, r.received_ms, r.stored_s, r.record"
    " FROM meter m JOIN round r ON r.meter = m.id"
    " WHERE (?1 IS NULL OR m.slave = ?1) AND (?2 IS NULL OR m.name = ?2) AND (?5 IS NULL OR m.line = ?5)"
    "   AND r.received_ms >= ?3 AND r.received_ms < ?4"
    " ORDER BY m.line, m.slave, m.name, r.received_ms, r.id";

// A filter's parameters in the queries of rounds and of events: ?1 slave,
// ?2 name, ?5 line (unset: NULL, any), ?3 and ?4 the time range.
void bind_filter(sqlite3_stmt* query, const RoundFilter& filter) {
  if (filter.slave) sqlite3_bind_int(query, 1, *filter.slave);
  // Strings are bound SQLITE_STATIC, so the filter must outlive the stepping; for_each and
  // for_each_event hold it for their whole walk.
  if (filter.name) sqlite3_bind_text(query, 2, filter.name->data(), static_cast<int>(filter.name->size()), SQLITE_STATIC);
  if (filter.line) sqlite3_bind_text(query, 5, filter.line->data(), static_cast<int>(filter.line->size()), SQLITE_STATIC);
  // An unset bound becomes the smallest or largest int64, so the range test keeps one shape
  // whether or not the caller gave a range.
  sqlite3_bind_int64(query, 3, filter.from_ms.value_or(std::numeric_limits<int64_t>::min()));
  sqlite3_bind_int64(query, 4, filter.to_ms.value_or(std::numeric_limits<int64_t>::max()));
}

std::string column_text(sqlite3_stmt* query, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, column));
  // The length comes from sqlite3_column_bytes, read after the text, so bytes after an embedded
  // NUL are kept; a NULL column gives an empty string.
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(query, column)));
}

}  // namespace

// sqlite3_close_v2 puts the close off while statements are still unfinalized; the Statement
// members are declared after db_, so they are destroyed, and finalized, first anyway.
void Store::Close::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

void Store::Finalize::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

void Store::fail(const std::string& what) const {
  // Extended result codes are on (see the constructor), so the low eight bits give the primary
  // code the switch tells apart. Without a connection, the code is SQLITE_ERROR and the detail
  // says out of memory.
  const int code = db_ ? sqlite3_errcode(db_.get()) & 0xFF : SQLITE_ERROR;
  std::string detail = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
  // An I/O error says little on its own: "File too large", "No space left".
  if (db_ && code == SQLITE_IOERR && sqlite3_system_errno(db_.get()) != 0) {
    detail += ": " + std::string(std::strerror(sqlite3_system_errno(db_.get())));
  }
  // The common cases get a message of their own that leaves out `what`; any other code names the
  // step that failed, then SQLite's message.
  switch (code) {
    case SQLITE_NOTADB:
      throw StoreError("store " + path_ + " is not an SQLite database");
    case SQLITE_CORRUPT:
      throw StoreError("store " + path_ + " is damaged (" + detail + "); it is left as it is");
    case SQLITE_READONLY:
      throw StoreError("store " + path_ + " is read-only (" + detail + ")");
    case SQLITE_FULL:
      throw StoreError("store " + path_ + ": disk full (" + detail + ")");
    default:
      throw StoreError("store " + path_ + ": " + what + ": " + detail);
  }
}

void Store::exec(const char* sql, const char* what) {
  // Without `what`, the failing SQL text itself names the step.
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(what ? what : sql);
}

Store::Statement Store::prepare(const char* sql) const {
  sqlite3_stmt* statement = nullptr;
  // SQLITE_PREPARE_PERSISTENT tells SQLite the statement may be kept a long time, as the insert
  // statements held by the Store are.
  if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    fail("cannot prepare a query");
  }
  return Statement(statement);
}

// Reads the first column of the first row, 0 when the query yields no row; any error throws
// through fail().
int64_t Store::query_int(const char* sql) const {
  const Statement statement = prepare(sql);
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_ROW) return sqlite3_column_int64(statement.get(), 0);
  if (step != SQLITE_DONE) fail(sql);
  return 0;
}

Store::Store(const std::string& path, Access access) : path_(path) {
  const int flags = access == Access::kWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  sqlite3* db = nullptr;
  // The connection has no mutex of its own (SQLITE_OPEN_NOMUTEX), so calls on one Store must not
  // run on two threads at once.
  const int opened = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is owned before the result is checked: SQLite may return a connection even when
  // opening fails, and that connection must still be closed, which Close does when the throw
  // unwinds.
  db_.reset(db);
  if (opened != SQLITE_OK) {
    throw StoreError("cannot open store " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(opened)));
  }
  // Extended codes give fail() the detail it masks back to a primary code. The busy timeout makes
  // an operation wait up to kBusyTimeoutMs for a lock held by another connection before failing
  // with SQLITE_BUSY.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // A file the process may not write opens read-only even under SQLITE_OPEN_READWRITE; it is
  // refused here rather than at the first round.
  if (access == Access::kWrite && sqlite3_db_readonly(db, "main") == 1) {
    throw StoreError("store " + path + " is read-only");
  }
  // Reads only, before anything is written: a file that is not ours, or
  // damaged, is refused untouched.
  exec("PRAGMA cell_size_check = ON");
  const int64_t application_id = query_int("PRAGMA application_id");
  const int64_t objects = query_int("SELECT count(*) FROM sqlite_schema");
  version_ = static_cast<int>(query_int("PRAGMA user_version"));
  // A file counts as fresh only when all three are zero, as a newly created file is. Example:
  // another application's database with tables but no application id has objects > 0 and is
  // refused below.
  const bool fresh = application_id == 0 && objects == 0 && version_ == 0;
  if (!fresh && application_id != kApplicationId) {
    throw StoreError("store " + path + " is an SQLite database but not a store of adw300-host");
  }
  // Checked before anything is written, in both modes, so a newer file is never migrated or
  // written.
  if (version_ > kSchemaVersion) {
    throw StoreError("store " + path + " has schema version " + std::to_string(version_) +
                     ", newer than this adw300-host reads (" + std::to_string(kSchemaVersion) + ")");
  }
  // A reader never creates or migrates: a fresh file has no tables to query and an older one lacks
  // tables or columns the queries name, so both are refused with what to do instead.
  if (access == Access::kRead) {
    if (fresh) throw StoreError("store " + path + " is empty: no rounds were ever stored in it");
    if (version_ < kSchemaVersion) {
      throw StoreError("store " + path + " has the older schema version " + std::to_string(version_) +
                       "; run adw300-host --store on it once to bring it up to date");
    }
    return;
  }
  open_for_writing();
}

Store::~Store() = default;

void Store::open_for_writing() {
  // The write-ahead log: a reader (export) never blocks the writer, and a
  // crash leaves every committed round in the file. FULL syncs the log at
  // each commit, so a power cut costs at most the round in flight.
  {
    const Statement mode = prepare("PRAGMA journal_mode = WAL");
    if (sqlite3_step(mode.get()) != SQLITE_ROW) fail("cannot switch to write-ahead logging");
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
    if (!text || std::strcmp(text, "wal") != 0) {
      throw StoreError("store " + path_ + " cannot use a write-ahead log (journal mode " + (text ? text : "?") + ")");
    }
  }
  exec("PRAGMA synchronous = FULL");
  // Migration must come before the statements are prepared, because preparing checks that the
  // tables and columns they name, such as meter.line or event, exist.
  migrate();
  insert_round_ = prepare("INSERT INTO round(meter, received_ms, stored_s, record) VALUES (?1, ?2, ?3, ?4)");
  find_meter_ = prepare("SELECT id FROM meter WHERE slave = ?1 AND name = ?2 AND line = ?3");
  insert_meter_ = prepare("INSERT INTO meter(slave, name, line) VALUES (?1, ?2, ?3)");
  insert_outbox_ = prepare("INSERT INTO mqtt_outbox(round, topic, payload) VALUES (?1, ?2, ?3)");
  insert_event_ = prepare("INSERT INTO event(meter, time_ms, kind, detail) VALUES (?1, ?2, ?3, ?4)");
}

void Store::migrate() {
  if (version_ == kSchemaVersion) return;
  // BEGIN IMMEDIATE takes the write lock at once, so the version reread below cannot change during
  // the migration. Two runners opening one old file together therefore run its steps only once
  // between them.
  exec("BEGIN IMMEDIATE");
  try {
    // Another runner may have migrated the file since it was opened.
    version_ = static_cast<int>(query_int("PRAGMA user_version"));
    // Example: a file at version 2 runs steps 2 and 3 (the meter rebuild with a line column, then
    // the event table); a fresh file runs all four from 0.
    for (int step = version_; step < kSchemaVersion; ++step) exec(kMigrations[step]);
    // The application id is written together with the schema, so a file created or migrated here
    // passes the check in the constructor from then on.
    exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    exec("COMMIT");
  } catch (const StoreError&) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  version_ = kSchemaVersion;
}

int64_t Store::meter_id(const std::string& line, int slave, const std::string& name) {
  // Only committed ids are cached, so a hit needs no query.
  const auto known = meters_.find({line, slave, name});
  if (known != meters_.end()) return known->second;
  // Find, then insert: the first pass returns an existing row's id. When the SELECT finds none,
  // the second pass inserts the meter, and the loop ends with the new row's id from
  // sqlite3_last_insert_rowid. The caller's transaction holds the insert, so a rollback takes the
  // new meter row back out.
  for (sqlite3_stmt* statement : {find_meter_.get(), insert_meter_.get()}) {
    sqlite3_bind_int(statement, 1, slave);
    sqlite3_bind_text(statement, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, line.data(), static_cast<int>(line.size()), SQLITE_TRANSIENT);
    const int step = sqlite3_step(statement);
    const int64_t found = step == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    // Reset before any throw, so the kept statement is ready for the next call even after a
    // failure.
    sqlite3_reset(statement);
    if (step == SQLITE_ROW) return found;
    if (step != SQLITE_DONE) fail("cannot record the meter");
  }
  return sqlite3_last_insert_rowid(db_.get());
}

int64_t Store::append(const RoundRecord& round) {
  // BEGIN IMMEDIATE takes the write lock up front, so a lock conflict shows here, after the busy
  // timeout, not halfway through the round.
  exec("BEGIN IMMEDIATE", "cannot store a round");
  try {
    const int64_t meter = meter_id(round.line, round.slave, round.name);
    sqlite3_stmt* insert = insert_round_.get();
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, 1, meter);
    sqlite3_bind_int64(insert, 2, round.received_ms);
    sqlite3_bind_int64(insert, 3, stamp_seconds(record_stamp(round.record)));
    // SQLITE_STATIC: the record, topic and payload belong to `round`, which outlives every step in
    // this call.
    sqlite3_bind_blob(insert, 4, round.record.data(), static_cast<int>(round.record.size()), SQLITE_STATIC);
    const int step = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (step != SQLITE_DONE) fail("cannot store a round");
    // The round's row id is both what the caller gets back and the outbox key, and the outbox row
    // is written in the same transaction as the round.
    const int64_t id = sqlite3_last_insert_rowid(db_.get());
    if (round.outbox) {
      sqlite3_stmt* outbox = insert_outbox_.get();
      sqlite3_reset(outbox);
      sqlite3_bind_int64(outbox, 1, id);
      sqlite3_bind_text(outbox, 2, round.outbox->topic.data(), static_cast<int>(round.outbox->topic.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(outbox, 3, round.outbox->payload.data(), static_cast<int>(round.outbox->payload.size()),
                        SQLITE_STATIC);
      const int queued = sqlite3_step(outbox);
      sqlite3_reset(outbox);
      if (queued != SQLITE_DONE) fail("cannot store a round");
    }
    exec("COMMIT", "cannot store a round");
    // Only a committed meter row is remembered.
    meters_[{round.line, round.slave, round.name}] = meter;
    return id;
  } catch (const StoreError&) {
    // A failed COMMIT, or an error SQLite answered by rolling back, can leave no transaction open;
    // ROLLBACK is sent only when one is. Its result is ignored so that the original error is the
    // one thrown.
    if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

int Store::delete_before(int64_t before_ms, int batch) {
  std::vector<int64_t> meters;
  {
    const Statement select = prepare("SELECT id FROM meter ORDER BY id");
    int step;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) meters.push_back(sqlite3_column_int64(select.get(), 0));
    if (step != SQLITE_DONE) fail("cannot read the meters");
  }
  // Through the (meter, received_ms) index: the oldest rounds of each meter.
  const Statement remove = prepare(
      "DELETE FROM round WHERE id IN"
      " (SELECT id FROM round WHERE meter = ?1 AND received_ms < ?2 ORDER BY received_ms LIMIT ?3)");
  // The LIMIT sits in a subquery because a plain DELETE takes no LIMIT in a default SQLite build.
  exec("BEGIN IMMEDIATE");
  try {
    int removed = 0;
    // Meters are taken in id order, each giving up to the part of the batch still left. Example:
    // with batch 100, meter 1 holding 30 old rounds and meter 2 holding 200, meter 1 loses 30 and
    // meter 2 loses 70, and the loop stops at 100 before meter 3. "Oldest first" holds within each
    // meter, not across meters.
    for (std::size_t i = 0; i < meters.size() && removed < batch; ++i) {
      sqlite3_bind_int64(remove.get(), 1, meters[i]);
      sqlite3_bind_int64(remove.get(), 2, before_ms);
      sqlite3_bind_int(remove.get(), 3, batch - removed);
      const int step = sqlite3_step(remove.get());
      sqlite3_reset(remove.get());
      if (step != SQLITE_DONE) fail("cannot remove old rounds");
      // sqlite3_changes still counts the DELETE after the reset, since it reports the last
      // completed statement.
      removed += sqlite3_changes(db_.get());
    }
    exec("COMMIT");
    return removed;
  } catch (const StoreError&) {
    if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Store::for_each(const RoundFilter& filter, const std::function<bool(const StoredRound&)>& visit) {
  // A new statement on every call, so the filter's unset parameters start as NULL.
  const Statement select = prepare(kSelectRounds);
  sqlite3_stmt* query = select.get();
  bind_filter(query, filter);

  // One StoredRound is reused for every row; visit must copy whatever it keeps beyond its call.
  StoredRound round;
  int step;
  while ((step = sqlite3_step(query)) == SQLITE_ROW) {
    round.id = sqlite3_column_int64(query, 0);
    round.line = column_text(query, 1);
    round.slave = sqlite3_column_int(query, 2);
    round.name = column_text(query, 3);
    round.received_ms = sqlite3_column_int64(query, 4);
    round.stored_s = sqlite3_column_int64(query, 5);
    const void* bytes = sqlite3_column_blob(query, 6);
    const int size = sqlite3_column_bytes(query, 6);
    // A blob of any other length, or a NULL one, is not a record; the walk throws instead of
    // copying part of it.
    if (size != static_cast<int>(round.record.size()) || !bytes) {
      throw StoreError("store " + path_ + ": round " + std::to_string(round.id) + " holds " + std::to_string(size) +
                       " bytes, not a " + std::to_string(round.record.size()) + "-byte record");
    }
    std::memcpy(round.record.data(), bytes, round.record.size());
    // When visit returns false the walk ends here, and the Statement's destructor finalizes the
    // query.
    if (!visit(round)) return;
  }
  if (step != SQLITE_DONE) fail("cannot read the rounds");
}

void Store::for_each_record(const StoredMeter& meter, int64_t from_ms, int before,
                            const std::function<bool(int64_t, const unsigned char*)>& visit) {
  // Both through the (meter, received_ms) index, without a sort.
  const Statement earlier = prepare(
      "SELECT r.received_ms, r.record FROM round r"
      " WHERE r.meter = (SELECT id FROM meter WHERE line = ?1 AND slave = ?2 AND name = ?3) AND r.received_ms < ?4"
      " ORDER BY r.received_ms DESC, r.id DESC LIMIT ?5");
  const Statement later = prepare(
      "SELECT r.received_ms, r.record FROM round r"
      " WHERE r.meter = (SELECT id FROM meter WHERE line = ?1 AND slave = ?2 AND name = ?3) AND r.received_ms >= ?4"
      " ORDER BY r.received_ms, r.id");
  // Both queries find the meter through a subquery; a line, slave and name the store does not hold
  // gives NULL there and so no rows.
  for (sqlite3_stmt* query : {earlier.get(), later.get()}) {
    sqlite3_bind_text(query, 1, meter.line.data(), static_cast<int>(meter.line.size()), SQLITE_STATIC);
    sqlite3_bind_int(query, 2, meter.slave);
    sqlite3_bind_text(query, 3, meter.name.data(), static_cast<int>(meter.name.size()), SQLITE_STATIC);
    sqlite3_bind_int64(query, 4, from_ms);
  }
  sqlite3_bind_int(earlier.get(), 5, before);
  const auto record_of = [this](sqlite3_stmt* query) {
    const void* bytes = sqlite3_column_blob(query, 1);
    if (sqlite3_column_bytes(query, 1) != static_cast<int>(sizeof(RecordBytes)) || !bytes) {
      throw StoreError("store " + path_ + ": a round holds " + std::to_string(sqlite3_column_bytes(query, 1)) +
                       " bytes, not a " + std::to_string(sizeof(RecordBytes)) + "-byte record");
    }
    return static_cast<const unsigned char*>(bytes);
  };
  // The earlier rows come newest first so the index can serve LIMIT ?5. They are copied, because a
  // row's blob is valid only until the next step, and then visited in reverse. Example: rounds at
  // 10, 20, 30 and 40 ms, from_ms 35, before 2: earlier gives 30, 20; the reverse visits 20, 30,
  // then later visits 40.
  std::vector<std::pair<int64_t, RecordBytes>> first;
  int step;
  while ((step = sqlite3_step(earlier.get())) == SQLITE_ROW) {
    auto& round = first.emplace_back();
    round.first = sqlite3_column_int64(earlier.get(), 0);
    std::memcpy(round.second.data(), record_of(earlier.get()), round.second.size());
  }
  if (step != SQLITE_DONE) fail("cannot read the rounds");
  for (auto round = first.rbegin(); round != first.rend(); ++round) {
    if (!visit(round->first, round->second.data())) return;
  }
  // Later rows are handed over in place, valid only until the next step.
  while ((step = sqlite3_step(later.get())) == SQLITE_ROW) {
    if (!visit(sqlite3_column_int64(later.get(), 0), record_of(later.get()))) return;
  }
  if (step != SQLITE_DONE) fail("cannot read the rounds");
}

void Store::append_all(const std::vector<RoundRecord>& rounds) {
  // The meters' ids in this transaction: remembered for good once it commits.
  std::map<std::tuple<std::string, int, std::string>, int64_t> ids;
  exec("BEGIN IMMEDIATE", "cannot store rounds");
  try {
    sqlite3_stmt* insert = insert_round_.get();
    // Rounds go in in the given order, so their ids rise in that order; no outbox row is written
    // for any of them.
    for (const RoundRecord& round : rounds) {
      auto key = std::make_tuple(round.line, round.slave, round.name);
      auto id = ids.find(key);
      // meter_id is asked once per meter per call; ids joins meters_ only after COMMIT, because a
      // rolled-back batch may have inserted meter rows that no longer exist.
      if (id == ids.end()) id = ids.emplace(key, meter_id(round.line, round.slave, round.name)).first;
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, id->second);
      sqlite3_bind_int64(insert, 2, round.received_ms);
      sqlite3_bind_int64(insert, 3, stamp_seconds(record_stamp(round.record)));
      sqlite3_bind_blob(insert, 4, round.record.data(), static_cast<int>(round.record.size()), SQLITE_STATIC);
      const int step = sqlite3_step(insert);
      sqlite3_reset(insert);
      if (step != SQLITE_DONE) fail("cannot store rounds");
    }
    exec("COMMIT", "cannot store rounds");
  } catch (const StoreError&) {
    if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // std::map::insert keeps an entry that is already cached; those keys took their id from the
  // cache anyway.
  meters_.insert(ids.begin(), ids.end());
}

int64_t Store::append_event(const MeterEvent& event) {
  exec("BEGIN IMMEDIATE", "cannot store an event");
  try {
    // The event gets its meter from the same find-or-insert as a round, so a meter can have events
    // and no rounds.
    const int64_t meter = meter_id(event.line, event.slave, event.name);
    sqlite3_stmt* insert = insert_event_.get();
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, 1, meter);
    sqlite3_bind_int64(insert, 2, event.time_ms);
    sqlite3_bind_text(insert, 3, event.kind.data(), static_cast<int>(event.kind.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, event.detail.data(), static_cast<int>(event.detail.size()), SQLITE_STATIC);
    const int step = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (step != SQLITE_DONE) fail("cannot store an event");
    const int64_t id = sqlite3_last_insert_rowid(db_.get());
    exec("COMMIT", "cannot store an event");
    // Cached only after the commit, as in append.
    meters_[{event.line, event.slave, event.name}] = meter;
    return id;
  } catch (const StoreError&) {
    if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Store::for_each_event(const RoundFilter& filter, const std::function<bool(const StoredEvent&)>& visit) {
  // Ordered by time across all meters, unlike the rounds, with the id breaking ties. bind_filter
  // uses the same parameter numbers as for rounds, with the range applying to time_ms.
  const Statement select = prepare(
      "SELECT e.id, m.line, m.slave, m.name, e.time_ms, e.kind, e.detail"
      " FROM event e JOIN meter m ON e.meter = m.id"
      " WHERE (?1 IS NULL OR m.slave = ?1) AND (?2 IS NULL OR m.name = ?2) AND (?5 IS NULL OR m.line = ?5)"
      "   AND e.time_ms >= ?3 AND e.time_ms < ?4"
      " ORDER BY e.time_ms, e.id");
  sqlite3_stmt* query = select.get();
  bind_filter(query, filter);
  StoredEvent event;
  int step;
  while ((step = sqlite3_step(query)) == SQLITE_ROW) {
    event.id = sqlite3_column_int64(query, 0);
    event.line = column_text(query, 1);
    event.slave = sqlite3_column_int(query, 2);
    event.name = column_text(query, 3);
    event.time_ms = sqlite3_column_int64(query, 4);
    event.kind = column_text(query, 5);
    event.detail = column_text(query, 6);
    if (!visit(event)) return;
  }
  if (step != SQLITE_DONE) fail("cannot read the events");
}

std::vector<StoredMeter> Store::meters() const {
  // A LEFT JOIN with count(r.id), which skips NULLs, lists a meter without rounds (one with only
  // events, or whose rounds were deleted) with 0.
  const Statement select = prepare(
      "SELECT m.line, m.slave, m.name, count(r.id) FROM meter m LEFT JOIN round r ON r.meter = m.id"
      " GROUP BY m.id ORDER BY m.line, m.slave, m.name");
  std::vector<StoredMeter> meters;
  int step;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    meters.push_back({column_text(select.get(), 0), sqlite3_column_int(select.get(), 1), column_text(select.get(), 2),
                      sqlite3_column_int64(select.get(), 3)});
  }
  if (step != SQLITE_DONE) fail("cannot read the meters");
  return meters;
}

std::vector<UnsentRound> Store::unsent_after(int64_t after, std::size_t max) {
  // Pages through the outbox by id: after 0 with max 100 gives the 100 lowest ids, and passing the
  // last of those gives the next page.
  const Statement select =
      prepare("SELECT round, topic, payload FROM mqtt_outbox WHERE round > ?1 ORDER BY round LIMIT ?2");
  sqlite3_bind_int64(select.get(), 1, after);
  sqlite3_bind_int64(select.get(), 2, static_cast<sqlite3_int64>(max));
  std::vector<UnsentRound> rounds;
  int step;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    UnsentRound round;
    round.id = sqlite3_column_int64(select.get(), 0);
    round.message.topic = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
    round.message.payload = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 2));
    rounds.push_back(std::move(round));
  }
  if (step != SQLITE_DONE) fail("cannot read the MQTT outbox");
  return rounds;
}

void Store::mark_sent(const std::vector<int64_t>& ids) {
  // Prepared once and reused for each id inside one transaction; an id not in the outbox deletes
  // nothing and is no error.
  const Statement remove = prepare("DELETE FROM mqtt_outbox WHERE round = ?1");
  exec("BEGIN IMMEDIATE", "cannot mark rounds sent");
  try {
    for (int64_t id : ids) {
      sqlite3_bind_int64(remove.get(), 1, id);
      const int step = sqlite3_step(remove.get());
      sqlite3_reset(remove.get());
      if (step != SQLITE_DONE) fail("cannot mark rounds sent");
    }
    exec("COMMIT", "cannot mark rounds sent");
  } catch (const StoreError&) {
    if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

int64_t Store::unsent_count() const {
  return query_int("SELECT count(*) FROM mqtt_outbox");
}

}  // namespace runner
