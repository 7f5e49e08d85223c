// MQTT figures on loopback against Debian's mosquitto: from a round's commit
// to the broker's PUBACK, one round at a time; and the catch-up after an
// outage, the broker started again with a backlog of stored rounds while live
// rounds keep coming.
//   mqtt_bench [--rounds N] [--backlog N] [--memory]
// The outbox is the store (an SQLite file, as with --store) unless --memory.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runner/mqtt/memory_outbox.h"
#include "runner/mqtt/publisher.h"
#include "runner/outputs/mqtt/store_outbox.h"
#include "runner/core/clocks.h"
#include "runner/store/store.h"
#include "tests/support/mosquitto_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using runner::mqtt::Outbox;
using runner::mqtt::OutgoingRound;

// A state message is about 3 kB: the ASCII members and the view.
constexpr std::size_t kPayloadBytes = 3000;
constexpr double kLiveRoundsPerS = 100;
constexpr double kLatencyGoalMs = 2.0;
constexpr double kCatchUpGoalPerS = 1000;

// The outbox the publisher reads (the store's table, or memory), with the
// moment each round is committed and acknowledged (mark_sent) noted.
class TimedOutbox : public Outbox {
 public:
  // An empty store path picks a memory outbox holding at most `bound` rounds; otherwise one
  // connection writes rounds into the SQLite file while a second serves the publisher, and inner_
  // points at whichever outbox was made.
  TimedOutbox(std::size_t bound, const std::string& store_path) {
    if (store_path.empty()) {
      memory_ = std::make_unique<runner::mqtt::MemoryOutbox>(bound);
      inner_ = memory_.get();
    } else {
      // The store's writer connection, and the publisher's own.
      writer_ = std::make_unique<runner::Store>(store_path, runner::Store::Access::kWrite);
      store_ = std::make_unique<runner::mqtt::StoreOutbox>(store_path);
      inner_ = store_.get();
    }
  }

  // Writes one round and returns its id, which keys both time maps; the catch-up below waits on
  // ids 1 to backlog, so it expects a fresh outbox to number its rounds from 1 in order.
  int64_t push() {
    int64_t id = 0;
    if (memory_) {
      id = memory_->push("bench/m1/state", std::string(kPayloadBytes, 'x'));
    } else {
      runner::RoundRecord round;
      round.slave = 1;
      round.received_ms = runner::ms_since_epoch(runner::WallClock::now());
      round.outbox = runner::OutboxMessage{"bench/m1/state", "{" + std::string(kPayloadBytes, 'x') + "}"};
      id = writer_->append(round);
    }
    // The push time is taken only after the write has returned, so the measured latency starts at
    // the end of the commit.
    std::lock_guard<std::mutex> lock(mutex_);
    pushed_[id] = Clock::now();
    return id;
  }
  std::vector<OutgoingRound> unsent_after(int64_t after, std::size_t max) override {
    return inner_->unsent_after(after, max);
  }
  // The wrapped outbox is marked first, then the acknowledgement times are noted and every waiter
  // in wait_acked is woken.
  void mark_sent(const std::vector<int64_t>& ids) override {
    inner_->mark_sent(ids);
    const auto now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // emplace keeps the first time if an id is acknowledged twice.
      for (int64_t id : ids) acked_.emplace(id, now);
    }
    changed_.notify_all();
  }
  std::size_t unsent_count() override { return inner_->unsent_count(); }

  // Waits until every id from `first` to `last` is acknowledged; the moment
  // of the last acknowledgement.
  Clock::time_point wait_acked(int64_t first, int64_t last) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every wake rechecks the whole range, so while a 10000-round backlog drains, each mark_sent
    // can cost up to 10000 lookups.
    changed_.wait(lock, [&] {
      for (int64_t id = first; id <= last; ++id) {
        if (!acked_.count(id)) return false;
      }
      return true;
    });
    Clock::time_point latest{};
    // Every id in the range is present here because the predicate passed, so operator[] adds no
    // entry.
    for (int64_t id = first; id <= last; ++id) latest = std::max(latest, acked_[id]);
    return latest;
  }
  double latency_ms(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Called only after wait_acked(id, id), so both maps already hold the id.
    return std::chrono::duration<double, std::milli>(acked_[id] - pushed_[id]).count();
  }

 private:
  std::unique_ptr<runner::mqtt::MemoryOutbox> memory_;
  std::unique_ptr<runner::Store> writer_;
  std::unique_ptr<runner::mqtt::StoreOutbox> store_;
  Outbox* inner_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int64_t, Clock::time_point> pushed_;
  std::map<int64_t, Clock::time_point> acked_;
};

runner::mqtt::PublisherSettings settings_for(const mqtt_test::MosquittoBroker& broker) {
  runner::mqtt::PublisherSettings settings;
  settings.client.broker = {false, "127.0.0.1", broker.port()};
  settings.client.client_id = "adw300-bench";
  settings.client.will_topic = "bench/status";
  settings.client.will_payload = "offline";
  settings.client.reconnect_max_s = 1;
  settings.broker_text = broker.url();
  settings.status_topic = "bench/status";
  return settings;
}

// Polls every millisecond until the publisher reports a connection.
void wait_connected(const runner::mqtt::Publisher& publisher) {
  while (!publisher.connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

const char* verdict(bool met) {
  return met ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1000;
  int backlog = 10000;
  bool memory = false;
  // Unknown arguments are ignored, and a flag given last with no value keeps its default.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory") == 0) memory = true;
    if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (i + 1 < argc && std::strcmp(argv[i], "--backlog") == 0) backlog = std::atoi(argv[i + 1]);
  }
  char dir_template[] = "/tmp/adw300-mqtt-bench-XXXXXX";
  // mkdtemp fills in the XXXXXX in place; the directory holds the broker's files and both stores,
  // and is removed at the end.
  const std::string dir = mkdtemp(dir_template);
  const char* outbox_name = memory ? "memory outbox" : "store outbox (SQLite, WAL, synchronous=FULL)";
  std::printf("outbox: %s, in %s\n", outbox_name, dir.c_str());
  mqtt_test::MosquittoBroker broker(dir, mqtt_test::BrokerConfig{"", "", false});
  broker.start();

  {
    // One slot more than the rounds, so the memory outbox holds every round of the run.
    TimedOutbox outbox(static_cast<std::size_t>(rounds) + 1, memory ? "" : dir + "/latency.db");
    runner::mqtt::Publisher publisher(settings_for(broker), outbox);
    wait_connected(publisher);
    std::vector<double> ms;
    // Each round is pushed, announced and acknowledged before the next, so every figure is taken
    // with nothing else in flight.
    for (int i = 0; i < rounds; ++i) {
      const int64_t id = outbox.push();
      publisher.rounds_added();
      outbox.wait_acked(id, id);
      ms.push_back(outbox.latency_ms(id));
    }
    std::sort(ms.begin(), ms.end());
    // With 1000 rounds the median is element 500 and the 99th percentile element 990 of the sorted
    // times.
    const double median = ms[ms.size() / 2];
    std::printf("commit -> PUBACK, %d rounds one at a time (%zu-byte messages, QoS 1, loopback):\n", rounds,
                kPayloadBytes);
    std::printf("  median %.3f ms (goal < %.0f ms: %s), 99th %.3f ms, largest %.3f ms\n", median, kLatencyGoalMs,
                verdict(median < kLatencyGoalMs), ms[ms.size() * 99 / 100], ms.back());
    publisher.finish(std::chrono::milliseconds(0), {});
  }

  {
    // Twice the backlog leaves room for the live rounds pushed while it drains.
    TimedOutbox outbox(static_cast<std::size_t>(backlog) * 2, memory ? "" : dir + "/catch-up.db");
    // The broker is down before the publisher starts, so every backlog round is stored unsent.
    broker.stop();
    runner::mqtt::Publisher publisher(settings_for(broker), outbox);
    for (int i = 0; i < backlog; ++i) outbox.push();
    broker.start();
    // Live rounds go on meanwhile.
    bool stop_live = false;
    std::mutex live_mutex;
    std::condition_variable live_stop;
    int64_t live_first = 0, live_last = 0;
    wait_connected(publisher);
    // The clock starts at the reconnect, not at the broker's restart.
    const auto connected = Clock::now();
    std::thread live([&] {
      std::unique_lock<std::mutex> lock(live_mutex);
      const auto period = std::chrono::duration<double>(1.0 / kLiveRoundsPerS);
      // wait_for returns false after each period, which pushes one live round, and true once
      // stop_live is set; the live thread holds live_mutex except while it waits.
      while (!live_stop.wait_for(lock, period, [&] { return stop_live; })) {
        const int64_t id = outbox.push();
        if (live_first == 0) live_first = id;
        live_last = id;
        publisher.rounds_added();
      }
    });
    // Only the backlog's last acknowledgement ends the measured time; live rounds are not in the
    // rate.
    const auto done = outbox.wait_acked(1, backlog);
    {
      std::lock_guard<std::mutex> lock(live_mutex);
      stop_live = true;
    }
    live_stop.notify_all();
    live.join();
    // A live_last of 0 means no live round was pushed; otherwise the live rounds are waited for
    // before finish.
    if (live_last) outbox.wait_acked(live_first, live_last);
    const double seconds = std::chrono::duration<double>(done - connected).count();
    // For example, 10000 rounds drained in 5 s gives 2000 rounds/s, which meets the goal of 1000.
    const double rate = backlog / seconds;
    std::printf("catch-up: %d rounds stored while the broker was away, from the reconnect to the last PUBACK:\n",
                backlog);
    std::printf("  %.3f s, %.0f rounds/s (goal >= %.0f: %s), with %lld live rounds at %.0f/s published meanwhile\n",
                seconds, rate, kCatchUpGoalPerS, verdict(rate >= kCatchUpGoalPerS),
                static_cast<long long>(live_last ? live_last - live_first + 1 : 0), kLiveRoundsPerS);
    publisher.finish(std::chrono::milliseconds(0), {});
  }
  broker.stop();
  std::string cleanup = "rm -rf " + dir;
  // The exit status is that of the directory's removal.
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
