// One MQTT client over libmosquitto: options set once, the network on a
// thread of its own that connects, runs libmosquitto's loop, and after a
// failed, refused or lost connection tries again, waiting 1 s and then twice
// as long each time up to a bound. (libmosquitto's own loop thread gives up
// for good when the first connection fails, so it is not used.) The owner
// hears of the connection, the broker's acknowledgements and incoming
// messages through a Listener, called on that network thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runner/mqtt/broker_url.h"
#include "runner/mqtt/credentials.h"

struct mosquitto;
struct mosquitto_message;

namespace runner::mqtt {

struct ClientSettings {
  BrokerUrl broker;
  std::string client_id;
  int keepalive_s = 60;
  std::optional<Credentials> credentials;
  std::string ca_file;  // mqtts: the CA to verify the broker by; empty: the system's
  // Retained, QoS 1, published by the broker when the client goes away
  // without a clean disconnect.
  std::string will_topic;
  std::string will_payload;
  // Reconnect after 1 s, then backing off exponentially up to this.
  int reconnect_max_s = 30;
  // QoS 1 messages without a PUBACK that libmosquitto sends at once; more
  // wait in its queue.
  int max_inflight = 64;
};

class MosquittoClient {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void on_connect(int connack_code) = 0;  // 0: accepted; else the broker's refusal
    virtual void on_disconnect(int reason) = 0;     // 0: asked for; else lost
    virtual void on_publish(int mid) = 0;           // PUBACK of a QoS 1 message
    virtual void on_message(const std::string& topic, const std::string& payload) = 0;
    // The broker could not be reached (before any CONNACK).
    virtual void on_connect_failed(const std::string& why) = 0;
  };

  // Sets every option; throws RunnerError for a client libmosquitto refuses
  // (e.g. a CA file it cannot use).
  MosquittoClient(const ClientSettings& settings, Listener& listener);
  // Disconnects and joins the network thread.
  ~MosquittoClient();
  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  // Starts the network thread, which connects; returns at once. A broker
  // that is not there yet is tried again.
  void start();
  // A clean disconnect (no last will), then the network thread ends.
  void stop();

  // Queues a message for the network thread; returns a MOSQ_ERR_ code and
  // the message id in `mid`. Safe from any thread.
  int publish(const std::string& topic, const std::string& payload, int qos, bool retain, int* mid);
  int subscribe(const std::string& topic, int qos);

  // libmosquitto's words for an error code and for a CONNACK refusal.
  static std::string error_text(int code);
  static std::string connack_text(int code);

 private:
  static void connect_callback(mosquitto*, void* self, int rc);
  static void disconnect_callback(mosquitto*, void* self, int rc);
  static void publish_callback(mosquitto*, void* self, int mid);
  static void message_callback(mosquitto*, void* self, const mosquitto_message* message);
  void network_loop();
  // Waits up to `seconds` unless stopped; false once stopped.
  bool pause(int seconds);

  ClientSettings settings_;
  Listener& listener_;
  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                // under mutex_
  std::atomic<bool> accepted_{false};    // a CONNACK accepted this connection
};

}  // namespace runner::mqtt
