// adw300-host in this process, polling its built-in simulated meters with
// --modbus-tcp on a free loopback port, until the test stops it. Its standard
// output and error are kept whole, so the test can wait for a line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "test_registers.h"

namespace modbus_tcp_test {

// Far beyond what anything awaited takes; only a hung gateway meets it.
constexpr std::chrono::seconds kGuard{60};

// A stream that keeps what is written and wakes whoever waits for a text.
class WatchedStream : public std::ostream {
 public:
  WatchedStream() : std::ostream(&buf_) {}
  std::string text() const;
  // The text from the start to the end of the first line holding `needle`;
  // "" when none came within the guard time or before end().
  std::string wait_for(const std::string& needle) const;
  // Nothing more will come.
  void end();

 private:
  class Buf : public std::streambuf {
   public:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

    mutable std::mutex mutex;
    mutable std::condition_variable grown;
    std::string text;
    bool ended = false;
  };
  Buf buf_;
};

struct GatewayRun {
  int status = -1;
  std::string out;
  std::string err;
};

class Gateway {
 public:
  // The arguments after --plugin and --modbus-tcp 127.0.0.1:0 (which a site
  // file's "modbus_tcp" may stand in for: `listen` false).
  explicit Gateway(const std::vector<std::string>& args, bool listen = true);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // The server's port; 0 when the gateway did not say it listens.
  int port() const { return port_; }
  // --listen's port, when the arguments have --listen 127.0.0.1:0.
  int http_port() const;
  const WatchedStream& out() const { return out_; }
  const WatchedStream& err() const { return err_; }
  // Stops polling between rounds and waits for the end of the run.
  GatewayRun stop();

 private:
  WatchedStream out_;
  WatchedStream err_;
  std::atomic<bool> stop_{false};
  std::atomic<int> status_{-1};
  std::thread thread_;
  int port_ = 0;
};

// Reads `first`..`first + count` of `unit` through libmodbus until the reply
// satisfies `done`, within the guard time; returns the last reply.
template <typename Done>
Reply read_until(int port, int unit, uint16_t first, uint16_t count, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  Reply reply;
  while (std::chrono::steady_clock::now() < deadline) {
    const ModbusClient client = connect_client(port, unit);
    reply = read_with(client.get(), MODBUS_FC_READ_HOLDING_REGISTERS, first, count);
    if (done(reply)) return reply;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return reply;
}

// The words of [first, first + count) of the simulated meter's fixed table.
std::vector<uint16_t> static_words(uint16_t first, uint16_t count);

}  // namespace modbus_tcp_test
