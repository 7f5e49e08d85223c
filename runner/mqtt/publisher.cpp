/*
 * Runs the publisher's own thread (run), which makes every publishing decision. Calls from polling
 * threads and callbacks from the client's network thread only change state under mutex_ and notify
 * wake_. Each pass does three things: it hands acknowledged round ids to the outbox with the lock
 * released, then, while connected, repeats the subscription and retained messages after a fresh
 * connection, then publishes what is due and fills the window of rounds from the outbox past
 * cursor_. A reconnect bumps generation_ and resets the in-flight state, so unacknowledged rounds
 * and events go again. finish() sets deadlines; run sends the last words once drained or at the
 * drain deadline, then exits when all are acknowledged or the final deadline passes.
 */
#include "runner/mqtt/publisher.h"

#include <mosquitto.h>

#include <algorithm>

namespace runner::mqtt {

namespace {

constexpr int kQos = 1;
// After the rounds: how long the last words may take to be acknowledged.
constexpr std::chrono::seconds kLastWordsWait{2};

}  // namespace

Publisher::Publisher(const PublisherSettings& settings, Outbox& outbox)
    : settings_(settings), outbox_(outbox), client_(settings.client, *this) {
  // Due from the start, so the first connection publishes "online"; the client's last will says
  // "offline".
  retained_[settings_.status_topic] = {kOnline, true};
  // Health is due as soon as there is a connection.
  next_health_ = Clock::now();
  thread_ = std::thread([this] { run(); });
  // If the client will not start, the thread is stopped before the exception goes on. With
  // stopping_ set, no connection and the drain deadline already past, run leaves its loop on its
  // next pass.
  try {
    client_.start();
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      drain_deadline_ = final_deadline_ = Clock::now();
    }
    wake_.notify_all();
    thread_.join();
    throw;
  }
}

Publisher::~Publisher() {
  // With zero drain, a connected publisher still sends the last words and waits up to
  // kLastWordsWait for them. After an explicit finish() this returns at once.
  finish(std::chrono::milliseconds(0), {});
}

void Publisher::rounds_added() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rounds_waiting_ = true;
  }
  wake_.notify_all();
}

void Publisher::set_retained(const std::string& topic, const std::string& payload) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = retained_.find(topic);
    // An unchanged payload is not published again.
    if (found != retained_.end() && found->second.payload == payload) return;
    retained_[topic] = {payload, true};
  }
  wake_.notify_all();
}

void Publisher::set_health(const std::string& topic, const std::string& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sent on the publisher's own clock, so no notification.
  health_[topic].payload = payload;
}

void Publisher::add_discovery(const std::vector<Message>& configs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Message& config : configs) discovery_[config.topic] = {config.payload, true};
  }
  wake_.notify_all();
}

void Publisher::add_event(const std::string& topic, const std::string& payload) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // When the queue is full, the oldest event goes. Only the first drop is reported, while
    // events_dropped_ is still 0.
    if (events_.size() >= settings_.max_events) {
      events_.pop_front();
      if (events_dropped_++ == 0)
        report_locked("MQTT: more than " + std::to_string(settings_.max_events) +
                      " events wait for the broker; the oldest are dropped");
    }
    // The seq identifies the event across reconnects, where message ids change.
    events_.push_back({next_event_seq_++, {topic, payload}});
  }
  wake_.notify_all();
}

void Publisher::finish(std::chrono::milliseconds drain, const std::vector<Message>& last_words) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first call acts; later calls, the destructor's included, return here.
    if (finished_) return;
    finished_ = true;
    last_words_ = last_words;
    // The runner's status "offline" always goes after the caller's last words.
    last_words_.push_back({settings_.status_topic, kOffline});
    stopping_ = true;
    drain_deadline_ = Clock::now() + drain;
    // The final deadline is kLastWordsWait after the drain deadline: a 5 s drain allows the last
    // words until 7 s after this call. run may bring it earlier.
    final_deadline_ = drain_deadline_ + kLastWordsWait;
  }
  wake_.notify_all();
  // The thread is joined before the client stops, so its last publishes have been handed over or
  // given up.
  if (thread_.joinable()) thread_.join();
  client_.stop();
}

std::vector<std::string> Publisher::take_reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> reports;
  reports.swap(reports_);
  return reports;
}

PublisherCounts Publisher::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

bool Publisher::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

void Publisher::on_connect(int connack_code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A nonzero CONNACK code is a refusal, and no connection exists.
    if (connack_code != 0) {
      // A refusal is retried with backoff like a lost connection; say so
      // once per reason, not at every try.
      if (connack_code != last_refusal_) {
        report_locked("MQTT broker " + settings_.broker_text +
                      " refused the connection: " + MosquittoClient::connack_text(connack_code) +
                      "; polling goes on, rounds wait in the outbox");
      }
      last_refusal_ = connack_code;
      return;
    }
    last_refusal_ = 0;
    last_failure_.clear();
    connected_ = true;
    fresh_connection_ = true;
    // generation_ lets fill_window_locked notice a reconnect that happened while it read the
    // outbox without the lock.
    ++generation_;
    ++counts_.connections;
    // What was in flight on the last connection goes again, from the oldest
    // unsent round on.
    inflight_.clear();
    rounds_inflight_ = 0;
    events_inflight_.clear();
    for (PendingEvent& event : events_) event.sent = false;
    cursor_ = 0;
    // With cursor_ at 0, the next fill reads the outbox from its oldest unsent round.
    rounds_waiting_ = true;
    report_locked("MQTT: connected to " + settings_.broker_text);
  }
  wake_.notify_all();
}

void Publisher::on_disconnect(int reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool was_connected = connected_;
    connected_ = false;
    // Only the loss of an established connection is reported, and not while stopping.
    if (was_connected && reason != 0 && !stopping_) {
      report_locked("MQTT: connection to " + settings_.broker_text + " lost (" +
                    MosquittoClient::error_text(reason) + "); reconnecting, rounds wait in the outbox");
    }
  }
  wake_.notify_all();
}

void Publisher::on_publish(int mid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An acknowledged event is removed from the queue by its seq. Its mid is also in inflight_
    // with round id 0, so below it is erased without being counted as a round.
    const auto event = events_inflight_.find(mid);
    if (event != events_inflight_.end()) {
      const uint64_t seq = event->second;
      events_.erase(std::remove_if(events_.begin(), events_.end(), [seq](const PendingEvent& e) { return e.seq == seq; }),
                    events_.end());
      events_inflight_.erase(event);
    }
    const auto found = inflight_.find(mid);
    if (found == inflight_.end()) return;  // sent on an earlier connection
    if (found->second != 0) {
      // Collected here and passed to outbox_.mark_sent by run, outside the lock.
      acknowledged_.push_back(found->second);
      --rounds_inflight_;
      ++counts_.rounds_acknowledged;
    }
    inflight_.erase(found);
  }
  wake_.notify_all();
}

void Publisher::on_connect_failed(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The same failure repeated at each retry is reported once.
  if (why == last_failure_) return;
  last_failure_ = why;
  report_locked("MQTT: cannot connect to broker " + settings_.broker_text + " (" + why +
                "); polling goes on, rounds wait in the outbox, trying again");
}

void Publisher::on_message(const std::string& topic, const std::string& payload, bool /*retained*/) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Home Assistant has (re)started: it forgets configs it has not seen
    // retained, so all of them go again.
    if (topic != settings_.discovery_status_topic || payload != kOnline || discovery_.empty()) return;
    for (auto& [config_topic, config] : discovery_) config.due = true;
  }
  wake_.notify_all();
}

void Publisher::report_locked(std::string line) {
  reports_.push_back(std::move(line));
}

bool Publisher::publish_locked(const std::string& topic, const std::string& payload, bool retain, int64_t round_id,
                               int* mid_out) {
  int mid = 0;
  const int rc = client_.publish(topic, payload, kQos, retain, &mid);
  // No connection is not reported: the message stays due or unsent and goes on the next
  // connection.
  if (rc == MOSQ_ERR_NO_CONN) return false;
  if (rc != MOSQ_ERR_SUCCESS) {
    report_locked("MQTT: cannot publish to " + topic + ": " + MosquittoClient::error_text(rc));
    return false;
  }
  // Every accepted publish is recorded, rounds or not, so run's end waits for all of them to be
  // acknowledged.
  inflight_[mid] = round_id;
  if (mid_out) *mid_out = mid;
  if (round_id != 0) {
    ++rounds_inflight_;
    ++counts_.rounds_published;
  }
  return true;
}

void Publisher::publish_fresh_connection_locked() {
  fresh_connection_ = false;
  // A clean session: subscriptions and retained copies are sent again.
  if (!settings_.discovery_status_topic.empty()) client_.subscribe(settings_.discovery_status_topic, kQos);
  for (auto& [topic, retained] : retained_) retained.due = true;
  for (auto& [topic, config] : discovery_) config.due = true;
  next_health_ = Clock::now();
}

void Publisher::publish_due_locked(Clock::time_point now) {
  for (auto& [topic, config] : discovery_) {
    // A config the client did not take stays due and is tried on the next pass.
    if (config.due && publish_locked(topic, config.payload, true, 0)) config.due = false;
  }
  for (auto& [topic, retained] : retained_) {
    if (retained.due && publish_locked(topic, retained.payload, true, 0)) retained.due = false;
  }
  for (PendingEvent& event : events_) {
    if (event.sent) continue;
    int mid = 0;
    // Stops at the first event the client refuses, so later events never overtake earlier ones.
    if (!publish_locked(event.message.topic, event.message.payload, false, 0, &mid)) break;
    event.sent = true;
    events_inflight_[mid] = event.seq;
  }
  if (now >= next_health_) {
    // Health publishes are not checked; the period restarts either way.
    for (auto& [topic, health] : health_) publish_locked(topic, health.payload, false, 0);
    next_health_ = now + settings_.health_period;
  }
}

void Publisher::fill_window_locked(std::unique_lock<std::mutex>& lock) {
  // Rounds go out while there is room in the window. With a window of 64 and 60 in flight, room is
  // 4.
  while (connected_ && rounds_waiting_ && rounds_inflight_ < settings_.window) {
    const std::size_t room = settings_.window - rounds_inflight_;
    const uint64_t generation = generation_;
    const int64_t after = cursor_;
    // Cleared before the outbox is read, so a round added meanwhile sets it
    // again and is not missed.
    rounds_waiting_ = false;
    lock.unlock();
    const std::vector<OutgoingRound> batch = outbox_.unsent_after(after, room);
    lock.lock();
    if (generation != generation_) return;  // a new connection starts over
    // A full batch may mean more are waiting. A shorter one means the outbox had no more, unless a
    // round added during the read has set the flag again.
    if (batch.size() == room) rounds_waiting_ = true;
    for (const OutgoingRound& round : batch) {
      // cursor_ advances only past rounds the client took, so the next read starts after the last
      // one sent.
      if (!publish_locked(round.topic, round.payload, false, round.id)) return;
      cursor_ = round.id;
    }
    // Nothing unsent after cursor_: stop rather than loop.
    if (batch.empty()) return;
  }
}

bool Publisher::drained_locked() const {
  // Drained means no rounds in flight or waiting, no acknowledgements still to reach the outbox,
  // and no events queued.
  return rounds_inflight_ == 0 && !rounds_waiting_ && acknowledged_.empty() && events_.empty();
}

Publisher::Clock::time_point Publisher::next_wake_locked() const {
  Clock::time_point wake = Clock::time_point::max();
  // Health wakes the thread only while connected and when some health topic exists.
  if (connected_ && !health_.empty()) wake = next_health_;
  // Before the last words, the wake-up is at the drain deadline; after them, at the final
  // deadline.
  if (stopping_) wake = std::min(wake, last_words_sent_ ? final_deadline_ : drain_deadline_);
  return wake;
}

void Publisher::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // Acknowledgements go to the outbox first, with the lock released so callbacks and polling
    // threads are not held up; then the state is checked again.
    if (!acknowledged_.empty()) {
      std::vector<int64_t> ids;
      ids.swap(acknowledged_);
      lock.unlock();
      outbox_.mark_sent(ids);
      lock.lock();
      continue;
    }
    const auto now = Clock::now();
    if (connected_) {
      if (fresh_connection_) publish_fresh_connection_locked();
      if (!last_words_sent_) {
        publish_due_locked(now);
        fill_window_locked(lock);
        // Acknowledgements that came in during the fill are handed over before any wait.
        if (!acknowledged_.empty()) continue;
      }
    }
    if (stopping_) {
      // The last words go only on a connection, once everything is drained or the drain time is
      // up.
      if (!last_words_sent_ && connected_ && (drained_locked() || now >= drain_deadline_)) {
        // The rounds first, then each meter "offline" and the runner's status.
        for (const Message& word : last_words_) {
          // Stored in retained_ too, replacing the earlier payloads of those topics, such as the
          // status "online".
          retained_[word.topic] = {word.payload, true};
          publish_locked(word.topic, word.payload, true, 0);
        }
        last_words_sent_ = true;
        // The last words get at most kLastWordsWait from now: drained 1 s into a 5 s drain, the
        // final deadline moves from 7 s to 3 s after finish().
        final_deadline_ = std::min(final_deadline_, now + kLastWordsWait);
        continue;
      }
      // Done once every publish, the last words included, has its PUBACK.
      if (last_words_sent_ && inflight_.empty()) break;
      // Not connected: wait for the broker until the deadline, unless it has
      // refused this runner (wrong password), which waiting does not mend.
      if (!connected_ && (now >= drain_deadline_ || last_refusal_ != 0)) break;
      // The final deadline ends the run in every case.
      if (now >= final_deadline_) break;
    }
    const auto wake = next_wake_locked();
    // Nothing timed is pending, so only a notification wakes the thread.
    if (wake == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, wake);
    }
  }
}

}  // namespace runner::mqtt
