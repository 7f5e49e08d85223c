// A test's MQTT subscriber over libmosquitto: a durable session (the broker
// keeps its subscriptions and queues QoS 1 messages while it is away or the
// broker restarts), reconnecting by itself, recording every message.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mqtt_test {

struct Received {
  std::string topic;
  std::string payload;
  bool retained = false;
};

class Subscriber {
 public:
  // Connects to 127.0.0.1:`port` and subscribes to `topics` at QoS 1;
  // returns once the broker has granted them.
  Subscriber(int port, const std::vector<std::string>& topics, const std::string& client_id = "adw300-test-sub",
             const std::string& user = "", const std::string& password = "");
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  std::vector<Received> messages() const;
  // Waits until `done` holds for the messages so far; false after the
  // guard time (the test then fails with what it has).
  bool wait_for(const std::function<bool(const std::vector<Received>&)>& done) const;
  // Publishes a message (QoS 1) and waits for the broker's PUBACK.
  void publish(const std::string& topic, const std::string& payload, bool retain = false);

 private:
  static void on_connect(mosquitto*, void* self, int rc);
  static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message);
  static void on_publish(mosquitto*, void* self, int mid);

  std::vector<std::string> topics_;
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Received> messages_;
  int subscriptions_ = 0;
  std::vector<int> acknowledged_;
};

}  // namespace mqtt_test
