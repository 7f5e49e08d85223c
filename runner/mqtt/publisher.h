// The runner's MQTT side, on a thread of its own: takes the rounds of the
// outbox to the broker in order, QoS 1, at most `window` without a PUBACK at
// a time, and marks each sent when its PUBACK comes; keeps the retained
// topics (the runner's status, each meter's availability and alarms) and the
// Home Assistant discovery configs on the broker, and the health topics
// fresh; and takes events (an alarm raised or cleared) to it once each, in
// order, QoS 1, again after a reconnect until the broker has acknowledged
// them.
//
// The polling thread only hands things over (rounds_added, set_retained,
// set_health): a mutex and a notification, never a wait on the network.
// Connecting, reconnecting with backoff and the socket are libmosquitto's
// network thread's (MosquittoClient).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runner/mqtt/mosquitto_client.h"
#include "runner/mqtt/outbox.h"

namespace runner::mqtt {

struct Message {
  std::string topic;
  std::string payload;
};

constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";

struct PublisherSettings {
  ClientSettings client;  // its last will: `status_topic` "offline", retained
  std::string broker_text;  // the URL, for messages
  std::string status_topic;
  // Home Assistant's status topic: "online" there asks for the discovery
  // configs again. Empty: no discovery.
  std::string discovery_status_topic;
  std::size_t window = 64;
  std::chrono::milliseconds health_period{60000};
  // Events kept while the broker is away; beyond that the oldest go.
  std::size_t max_events = 4096;
};

struct PublisherCounts {
  uint64_t rounds_published = 0;     // PUBLISH handed to the client (again after a reconnect)
  uint64_t rounds_acknowledged = 0;  // PUBACK received
  uint64_t connections = 0;
};

class Publisher : private MosquittoClient::Listener {
 public:
  // Creates the client (throws RunnerError when libmosquitto refuses an
  // option) and starts the thread; the status topic says "online" once
  // connected.
  Publisher(const PublisherSettings& settings, Outbox& outbox);
  // finish() with no time to drain.
  ~Publisher() override;
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // From the polling thread.
  void rounds_added();
  void set_retained(const std::string& topic, const std::string& payload);
  void set_health(const std::string& topic, const std::string& payload);
  // Discovery configs to publish (retained) now, on every new connection
  // and whenever Home Assistant announces itself online; a config of the
  // same topic is replaced.
  void add_discovery(const std::vector<Message>& configs);
  // A message published once (QoS 1, not retained), after the events before it.
  void add_event(const std::string& topic, const std::string& payload);

  // The end of the run: waits up to `drain` for the unsent rounds to be
  // acknowledged, publishes `last_words` (retained, e.g. each meter
  // "offline") and the status "offline", and disconnects cleanly.
  void finish(std::chrono::milliseconds drain, const std::vector<Message>& last_words);

  // Lines for the runner's standard error since the last call.
  std::vector<std::string> take_reports();
  PublisherCounts counts() const;
  bool connected() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Retained {
    std::string payload;
    bool due = true;
  };
  struct PendingEvent {
    uint64_t seq;
    Message message;
    bool sent = false;  // on this connection, awaiting its PUBACK
  };

  void on_connect(int connack_code) override;
  void on_disconnect(int reason) override;
  void on_publish(int mid) override;
  void on_message(const std::string& topic, const std::string& payload, bool retained) override;
  void on_connect_failed(const std::string& why) override;

  void run();
  // Each with mutex_ held; false when the client would not take a message.
  bool publish_locked(const std::string& topic, const std::string& payload, bool retain, int64_t round_id,
                      int* mid_out = nullptr);
  void publish_fresh_connection_locked();
  void publish_due_locked(Clock::time_point now);
  void fill_window_locked(std::unique_lock<std::mutex>& lock);
  bool drained_locked() const;
  Clock::time_point next_wake_locked() const;
  void report_locked(std::string line);

  const PublisherSettings settings_;
  Outbox& outbox_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool connected_ = false;
  bool fresh_connection_ = false;
  int last_refusal_ = 0;
  std::string last_failure_;  // why the broker could not be reached, said once
  bool rounds_waiting_ = true;
  bool stopping_ = false;
  bool last_words_sent_ = false;
  std::vector<Message> last_words_;
  Clock::time_point drain_deadline_;
  Clock::time_point final_deadline_;
  Clock::time_point next_health_;
  uint64_t generation_ = 0;          // connections so far
  std::map<int, int64_t> inflight_;  // message id -> round id (0: not a round)
  std::size_t rounds_inflight_ = 0;
  int64_t cursor_ = 0;  // the last round handed to the client on this connection
  std::vector<int64_t> acknowledged_;
  std::map<std::string, Retained> retained_;
  std::map<std::string, Retained> health_;
  std::map<std::string, Retained> discovery_;
  std::deque<PendingEvent> events_;
  uint64_t next_event_seq_ = 1;
  std::map<int, uint64_t> events_inflight_;  // message id -> event seq
  uint64_t events_dropped_ = 0;
  std::vector<std::string> reports_;
  PublisherCounts counts_;

  MosquittoClient client_;
  std::thread thread_;
  bool finished_ = false;
};

}  // namespace runner::mqtt
