/*
 * Runs the host on a thread of this process and keeps both of its output streams, so a test can
 * block until a given line appears. Every write to a WatchedStream reaches Buf::xsputn, which
 * appends under the mutex and wakes the waiters; wait_for rechecks the text on each wake until the
 * line shows, end() is called or kGuard passes. Gateway reads its Modbus TCP port from the
 * listening line on standard error; stop() raises the flag given to run_host and joins before
 * taking the text.
 */
#include "gateway.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "runner/app/runner.h"
#include "sim/static_registers.h"

namespace modbus_tcp_test {

namespace {

// The port at the end of the address in "... listening on ADDR:PORT ..." or
// "... listening on http://ADDR:PORT/".
int port_after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return 0;
  const std::size_t end = text.find_first_of(" /\n", at + marker.size());
  const std::string address = text.substr(at + marker.size(), end - at - marker.size());
  return std::atoi(address.substr(address.rfind(':') + 1).c_str());
}

constexpr char kModbusMarker[] = "Modbus TCP: listening on ";
constexpr char kHttpMarker[] = "listening on http://";

}  // namespace

// No put area is ever set, so every single character comes here; it goes through xsputn so that
// waiters wake as they do for any write.
WatchedStream::Buf::int_type WatchedStream::Buf::overflow(int_type ch) {
  if (ch == traits_type::eof()) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  xsputn(&c, 1);
  return ch;
}

std::streamsize WatchedStream::Buf::xsputn(const char* bytes, std::streamsize count) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    text.append(bytes, static_cast<std::size_t>(count));
  }
  grown.notify_all();
  return count;
}

std::string WatchedStream::text() const {
  std::lock_guard<std::mutex> lock(buf_.mutex);
  return buf_.text;
}

std::string WatchedStream::wait_for(const std::string& needle) const {
  std::unique_lock<std::mutex> lock(buf_.mutex);
  std::size_t end = std::string::npos;
  buf_.grown.wait_for(lock, kGuard, [&] {
    const std::size_t at = buf_.text.find(needle);
    if (at != std::string::npos) end = buf_.text.find('\n', at);
    return end != std::string::npos || buf_.ended;
  });
  // end + 1 keeps the newline of the matching line.
  return end != std::string::npos ? buf_.text.substr(0, end + 1) : std::string();
}

void WatchedStream::end() {
  {
    std::lock_guard<std::mutex> lock(buf_.mutex);
    buf_.ended = true;
  }
  buf_.grown.notify_all();
}

Gateway::Gateway(const std::vector<std::string>& args, bool listen) {
  std::vector<std::string> full{"--plugin", e2e::kPluginPath};
  if (listen) full.insert(full.end(), {"--modbus-tcp", "127.0.0.1:0"});
  full.insert(full.end(), args.begin(), args.end());
  thread_ = std::thread([this, full] {
    status_ = runner::run_host(full, {out_, err_, nullptr, &stop_});
    // A run that ended early (refused its arguments) wakes the waits.
    out_.end();
    err_.end();
  });
  // port_ stays 0 if the run ended before saying it listens.
  const std::string said = err_.wait_for(kModbusMarker);
  port_ = port_after(said, kModbusMarker);
  EXPECT_NE(port_, 0) << err_.text();
}

Gateway::~Gateway() {
  stop();
}

int Gateway::http_port() const {
  return port_after(err_.wait_for(kHttpMarker), kHttpMarker);
}

GatewayRun Gateway::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return {status_, out_.text(), err_.text()};
}

std::vector<uint16_t> static_words(uint16_t first, uint16_t count) {
  return {sim::kStaticRegisters.begin() + first, sim::kStaticRegisters.begin() + first + count};
}

}  // namespace modbus_tcp_test
