// Debian's mosquitto broker for a test: on a free loopback port, with a
// configuration file the test writes into its own directory, started and
// stopped by process id. Stopping and starting again keeps the port and,
// with persistence, the sessions and queued messages of durable subscribers.
#pragma once

#include <sys/types.h>

#include <string>

namespace mqtt_test {

struct BrokerConfig {
  std::string user;      // non-empty: a password is required, and this user has it
  std::string password;
  bool persistence = true;
};

// A second listener, TLS with this certificate and key (none when empty).
struct TlsListener {
  std::string cert_file;
  std::string key_file;
};

class MosquittoBroker {
 public:
  // `dir` holds the configuration, password file, persistence and log.
  MosquittoBroker(std::string dir, BrokerConfig config = {}, const TlsListener& tls = {});
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts the broker and waits until it accepts connections.
  void start();
  // SIGTERM by process id and waits for the exit (persistence is written).
  void stop();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  // The TLS listener's.
  std::string tls_url() const { return "mqtts://127.0.0.1:" + std::to_string(tls_port_); }
  std::string log() const;

 private:
  std::string dir_;
  BrokerConfig config_;
  int port_ = 0;
  int tls_port_ = 0;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 that nothing listens on now.
int free_loopback_port();

}  // namespace mqtt_test
