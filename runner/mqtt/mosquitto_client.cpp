#include "runner/mqtt/mosquitto_client.h"

#include <mosquitto.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "runner/core/runner_error.h"

namespace runner::mqtt {

namespace {

constexpr int kReconnectMinS = 1;
// How long libmosquitto's loop waits for the socket; a publish from another
// thread wakes it at once.
constexpr int kLoopTimeoutMs = 1000;
// Error lines of libmosquitto's log kept for the next failure's message.
constexpr std::size_t kLoggedErrorsKept = 16;

// mosquitto_lib_init and _cleanup are process-wide: the first client in
// takes the library up, the last one out takes it down.
std::mutex g_library_mutex;
int g_library_users = 0;

void use_library() {
  std::lock_guard<std::mutex> lock(g_library_mutex);
  if (g_library_users++ == 0) mosquitto_lib_init();
}

void release_library() {
  std::lock_guard<std::mutex> lock(g_library_mutex);
  if (--g_library_users == 0) mosquitto_lib_cleanup();
}

void check(int rc, const char* what) {
  if (rc != MOSQ_ERR_SUCCESS) throw RunnerError(std::string("MQTT: ") + what + ": " + mosquitto_strerror(rc));
}

// libmosquitto only says EINVAL ("Invalid function arguments provided") for
// a CA file it cannot open: read a byte first, so the cause has its name.
void check_readable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char byte = 0;
  const bool readable = fd >= 0 && ::read(fd, &byte, 1) >= 0;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!readable) throw RunnerError("MQTT: CA file " + path + " cannot be read: " + std::strerror(error));
}

// What OpenSSL and libmosquitto log about a failed TLS connection, in the
// words a user acts on; the logged text itself when none fits.
struct TlsCause {
  const char* logged;  // part of a line libmosquitto logs as an error
  const char* cause;
};
constexpr TlsCause kTlsCauses[] = {
    {"host name verification failed",
     "the broker's certificate is not issued for this host name (certificate verify failed)"},
    {"certificate verify failed",
     "the broker's certificate failed verification against the CA (certificate verify failed)"},
    {"Unable to load CA certificates", "the CA file holds no certificate OpenSSL can load"},
    {"wrong version number", "the broker does not speak TLS on this port"},
    {"unexpected eof while reading",
     "the broker closed the connection during the TLS handshake (no TLS on this port?)"},
};

// "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
// -> "certificate verify failed"; "Error: host name ..." -> "host name ...".
std::string logged_reason(const std::string& line) {
  const std::size_t routines = line.rfind("::");
  if (routines != std::string::npos) return line.substr(routines + 2);
  if (line.rfind("Error: ", 0) == 0) return line.substr(7);
  return line;
}

std::string tls_cause(const std::vector<std::string>& logged) {
  for (const TlsCause& known : kTlsCauses) {
    for (const std::string& line : logged) {
      if (line.find(known.logged) != std::string::npos) return std::string("TLS: ") + known.cause;
    }
  }
  if (logged.empty()) return "TLS: " + MosquittoClient::error_text(MOSQ_ERR_TLS);
  return "TLS: " + logged_reason(logged.back());
}

}  // namespace

MosquittoClient::MosquittoClient(const ClientSettings& settings, Listener& listener)
    : settings_(settings), listener_(listener) {
  use_library();
  // A clean session: what is unsent lives in the runner's outbox, which
  // sends it again on the next connection.
  mosq_ = mosquitto_new(settings_.client_id.empty() ? nullptr : settings_.client_id.c_str(), true, this);
  if (!mosq_) {
    release_library();
    throw RunnerError("MQTT: cannot create a client");
  }
  try {
    // The network thread is ours: a publish from another thread only queues
    // the packet and wakes that thread's select.
    check(mosquitto_threaded_set(mosq_, true), "threaded mode");
    // Round trips of a few packets: no Nagle delay on a PUBLISH.
    check(mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1), "TCP_NODELAY");
    check(mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(settings_.max_inflight)), "in-flight window");
    if (settings_.credentials) {
      const Credentials& c = *settings_.credentials;
      check(mosquitto_username_pw_set(mosq_, c.username.c_str(), c.password ? c.password->c_str() : nullptr),
            "user name and password");
    }
    if (settings_.broker.tls) {
      if (settings_.ca_file.empty()) {
        check(mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1), "the system's CA certificates");
      } else {
        check_readable(settings_.ca_file);
        check(mosquitto_tls_set(mosq_, settings_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr),
              ("CA file " + settings_.ca_file).c_str());
      }
    }
    if (!settings_.will_topic.empty()) {
      check(mosquitto_will_set(mosq_, settings_.will_topic.c_str(), static_cast<int>(settings_.will_payload.size()),
                               settings_.will_payload.data(), 1, true),
            "last will");
    }
  } catch (...) {
    mosquitto_destroy(mosq_);
    release_library();
    throw;
  }
  mosquitto_connect_callback_set(mosq_, connect_callback);
  mosquitto_disconnect_callback_set(mosq_, disconnect_callback);
  mosquitto_publish_callback_set(mosq_, publish_callback);
  mosquitto_message_callback_set(mosq_, message_callback);
  // Why a TLS connection failed reaches us only as a logged line.
  mosquitto_log_callback_set(mosq_, log_callback);
}

MosquittoClient::~MosquittoClient() {
  stop();
  mosquitto_destroy(mosq_);
  release_library();
}

void MosquittoClient::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { network_loop(); });
}

void MosquittoClient::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Queues DISCONNECT (no last will) and wakes the loop's select; the loop
  // writes it and the broker closes the connection.
  mosquitto_disconnect(mosq_);
  thread_.join();
}

bool MosquittoClient::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

std::vector<std::string> MosquittoClient::take_logged_errors() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::vector<std::string> lines;
  lines.swap(logged_errors_);
  return lines;
}

std::string MosquittoClient::failure_text(int rc) {
  const int error = errno;
  const std::vector<std::string> logged = take_logged_errors();
  if (rc == MOSQ_ERR_TLS) return tls_cause(logged);
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(error);
  return mosquitto_strerror(rc);
}

bool MosquittoClient::pause(int seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_; });
}

void MosquittoClient::network_loop() {
  const int longest = std::max(kReconnectMinS, settings_.reconnect_max_s);
  int delay_s = kReconnectMinS;
  for (;;) {
    if (stopping()) return;
    accepted_ = false;
    answered_ = false;
    take_logged_errors();
    const int rc = mosquitto_connect(mosq_, settings_.broker.host.c_str(), settings_.broker.port, settings_.keepalive_s);
    if (rc == MOSQ_ERR_SUCCESS) {
      // stop() came while connecting: its DISCONNECT found no socket.
      if (stopping()) mosquitto_disconnect(mosq_);
      // Until the connection ends: lost, refused by CONNACK, or the
      // DISCONNECT of stop() written.
      int loop_rc = MOSQ_ERR_SUCCESS;
      while ((loop_rc = mosquitto_loop(mosq_, kLoopTimeoutMs, 1)) == MOSQ_ERR_SUCCESS) {
      }
      if (accepted_) delay_s = kReconnectMinS;
      // Ended before any CONNACK (a TLS handshake that failed late, a broker
      // that closed at once): as good as unreachable.
      if (!answered_ && !stopping()) listener_.on_connect_failed(failure_text(loop_rc));
    } else {
      listener_.on_connect_failed(failure_text(rc));
    }
    if (!pause(delay_s)) return;
    delay_s = std::min(delay_s * 2, longest);
  }
}

int MosquittoClient::publish(const std::string& topic, const std::string& payload, int qos, bool retain, int* mid) {
  return mosquitto_publish(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
}

int MosquittoClient::subscribe(const std::string& topic, int qos) {
  return mosquitto_subscribe(mosq_, nullptr, topic.c_str(), qos);
}

std::string MosquittoClient::error_text(int code) {
  return mosquitto_strerror(code);
}

std::string MosquittoClient::connack_text(int code) {
  return mosquitto_connack_string(code);
}

void MosquittoClient::connect_callback(mosquitto*, void* self, int rc) {
  auto* client = static_cast<MosquittoClient*>(self);
  client->answered_ = true;
  if (rc == 0) client->accepted_ = true;
  client->listener_.on_connect(rc);
}

void MosquittoClient::disconnect_callback(mosquitto*, void* self, int rc) {
  static_cast<MosquittoClient*>(self)->listener_.on_disconnect(rc);
}

void MosquittoClient::publish_callback(mosquitto*, void* self, int mid) {
  static_cast<MosquittoClient*>(self)->listener_.on_publish(mid);
}

void MosquittoClient::message_callback(mosquitto*, void* self, const mosquitto_message* message) {
  const std::string topic = message->topic ? message->topic : "";
  std::string payload;
  if (message->payload && message->payloadlen > 0)
    payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
  static_cast<MosquittoClient*>(self)->listener_.on_message(topic, payload, message->retain);
}

void MosquittoClient::log_callback(mosquitto*, void* self, int level, const char* line) {
  if (level != MOSQ_LOG_ERR || !line) return;
  auto* client = static_cast<MosquittoClient*>(self);
  std::lock_guard<std::mutex> lock(client->log_mutex_);
  // A handful per failed connection; bounded all the same.
  if (client->logged_errors_.size() < kLoggedErrorsKept) client->logged_errors_.emplace_back(line);
}

}  // namespace runner::mqtt
