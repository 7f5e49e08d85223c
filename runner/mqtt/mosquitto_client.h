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
#include <vector>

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
    // `retained`: a retained message the broker sent on subscribing.
    virtual void on_message(const std::string& topic, const std::string& payload, bool retained) = 0;
    // The broker could not be reached, or the connection ended before any
    // CONNACK; `why` names the cause (for TLS: an unverified certificate, a
    // CA file without a certificate, no TLS on the port).
    virtual void on_connect_failed(const std::string& why) = 0;
  };

  // Sets every option; throws RunnerError for a client libmosquitto refuses
  // or a CA file that cannot be read.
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
  static void log_callback(mosquitto*, void* self, int level, const char* line);
  void network_loop();
  bool stopping();
  // Why a connection attempt failed: libmosquitto's code `rc` with errno
  // and what was logged meanwhile.
  std::string failure_text(int rc);
  std::vector<std::string> take_logged_errors();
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
  std::atomic<bool> answered_{false};    // a CONNACK came, accepting or refusing
  std::mutex log_mutex_;
  std::vector<std::string> logged_errors_;  // libmosquitto's error lines since the last attempt
};

}  // namespace runner::mqtt
