// --store FILE: the meters' history in an SQLite file. One row per completed
// round of one meter: the 177-byte record exactly as the plug-in handed it to
// the host (the source of truth), and beside it what queries select on: the
// meter, the time the runner received the round and the record's own stamp.
//
// The file is identified by its application id and carries its schema
// version (PRAGMA user_version): a file of a newer version is refused, an
// older one is migrated step by step, a file of another application or one
// that is not a database is refused and never written.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "runner/core/runner_error.h"
#include "runner/meter/meter_values.h"

struct sqlite3;
struct sqlite3_stmt;

namespace runner {

// A failure of the store; the message names the file.
struct StoreError : RunnerError {
  using RunnerError::RunnerError;
};

// A round's message for a broker, kept in the store until the broker has it.
struct OutboxMessage {
  std::string topic;
  std::string payload;  // the state without "seq", which is the round's id
};

// One meter's completed round as it goes into the store.
struct RoundRecord {
  std::string line;          // the name of the meter's line
  int slave = 0;
  std::string name;          // the meter's name; "" when it has none
  int64_t received_ms = 0;   // UTC, milliseconds since 1970
  RecordBytes record{};
  std::optional<OutboxMessage> outbox;  // stored in the round's transaction
};

// A round still to be published: its id and message.
struct UnsentRound {
  int64_t id = 0;
  OutboxMessage message;
};

// One round as it comes out of the store.
struct StoredRound {
  int64_t id = 0;
  std::string line;
  int slave = 0;
  std::string name;
  int64_t received_ms = 0;
  int64_t stored_s = 0;  // the record's own stamp (local time), as seconds since 1970 read as UTC
  RecordBytes record{};
};

// Which rounds a query selects; times are received times, [from, to).
struct RoundFilter {
  std::optional<std::string> line;
  std::optional<int> slave;
  std::optional<std::string> name;
  std::optional<int64_t> from_ms;
  std::optional<int64_t> to_ms;
};

// Something that happened to a meter besides a round (an alarm, a counter
// reset), as it goes into the store and comes out of it.
struct MeterEvent {
  std::string line;
  int slave = 0;
  std::string name;
  int64_t time_ms = 0;  // UTC, milliseconds since 1970
  std::string kind;     // "alarm", "counter_reset"
  std::string detail;   // a JSON object
};

struct StoredEvent : MeterEvent {
  int64_t id = 0;
};

// A meter the store holds rounds of.
struct StoredMeter {
  std::string line;
  int slave = 0;
  std::string name;
  int64_t rounds = 0;
};

class Store {
 public:
  static constexpr int kSchemaVersion = 4;
  // "ADW3": marks the file as ours (PRAGMA application_id).
  static constexpr int32_t kApplicationId = 0x41445733;

  enum class Access { kWrite, kRead };

  // kWrite creates or migrates the file, in write-ahead-log mode with
  // synchronous=FULL (a committed round survives a power cut). kRead opens
  // an existing store as it is. Throws StoreError.
  Store(const std::string& path, Access access);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const { return path_; }

  // One transaction; returns the round's id. Throws StoreError (the round is
  // then not in the store; the file stays as it was).
  int64_t append(const RoundRecord& round);

  // Deletes at most `batch` rounds received before `before_ms`, oldest
  // first, in one transaction; returns how many went.
  int delete_before(int64_t before_ms, int batch);

  // Each selected round in the order received (per meter, by time). A
  // callback returning false stops the walk. Throws StoreError.
  void for_each(const RoundFilter& filter, const std::function<bool(const StoredRound&)>& visit);
  // One meter's rounds for a computation over many of them (a report): only
  // each round's received time and record, the record's bytes in place
  // (valid during the call), in time order from `from_ms` on, after the
  // `before` rounds received just before `from_ms`. A callback returning
  // false stops the walk. Throws StoreError.
  void for_each_record(const StoredMeter& meter, int64_t from_ms, int before,
                       const std::function<bool(int64_t received_ms, const unsigned char* record)>& visit);
  // Rounds in one transaction (many at once: a simulated history), in order;
  // the outbox messages are left out. Throws StoreError (none of them is
  // then in the store).
  void append_all(const std::vector<RoundRecord>& rounds);
  // One event, in a transaction of its own; returns its id. Throws StoreError.
  int64_t append_event(const MeterEvent& event);
  // The selected events (by meter and time; [from, to)) in time order.
  void for_each_event(const RoundFilter& filter, const std::function<bool(const StoredEvent&)>& visit);
  // Every meter, by line, slave and name, with its number of rounds.
  std::vector<StoredMeter> meters() const;

  // The outbox (rounds for a broker): up to `max` rounds with ids above `after` that the
  // broker has not acknowledged, oldest first; and the acknowledgement of
  // rounds, in one transaction. Throw StoreError.
  std::vector<UnsentRound> unsent_after(int64_t after, std::size_t max);
  void mark_sent(const std::vector<int64_t>& ids);
  int64_t unsent_count() const;

  int schema_version() const { return version_; }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

  [[noreturn]] void fail(const std::string& what) const;
  void exec(const char* sql, const char* what = nullptr);
  Statement prepare(const char* sql) const;
  int64_t query_int(const char* sql) const;
  void open_for_writing();
  void migrate();
  int64_t meter_id(const std::string& line, int slave, const std::string& name);

  std::string path_;
  std::unique_ptr<sqlite3, Close> db_;
  int version_ = 0;
  Statement insert_round_;
  Statement find_meter_;
  Statement insert_meter_;
  Statement insert_outbox_;
  Statement insert_event_;
  std::map<std::tuple<std::string, int, std::string>, int64_t> meters_;
};

}  // namespace runner
