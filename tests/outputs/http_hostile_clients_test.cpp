// Clients a plant network has, against the HTTP server: slow headers, a slow
// body, silent and idle keep-alive connections, a client that never reads
// its answers, many connections from one address. With 40 of a kind open,
// /metrics is answered while all 40 are still held; with one limit short and
// the others long, each kind is cut off by its own limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "line/unique_fd.h"
#include "runner/outputs/http/http_server.h"

namespace runner {
namespace {

using line::UniqueFd;
using namespace std::chrono_literals;

constexpr unsigned kHostileConnections = 40;
constexpr const char* kWellBehavedAddress = "127.0.0.1";
// How long a test waits for what takes a fraction of it: a guard against a
// hung server, not a measure. A limit set to it never comes into play.
constexpr std::chrono::seconds kGuard{60};
constexpr unsigned kShortAddressLimit = 8;

enum class CutBy { kDeadline, kIdleTimeout, kAddressLimit };

struct Hostile {
  const char* name;
  bool one_address;      // all from the well-behaved client's own address
  std::string sent;      // right after connecting
  std::string trickled;  // then a byte of it every 50 ms, over and over
  CutBy cut_by;
};

void PrintTo(const Hostile& hostile, std::ostream* out) {
  *out << hostile.name;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const Hostile kHostiles[] = {
    {"slow_headers", false, "GET /metrics HTTP/1.1\r\nHost: gateway\r\n", "X-Slow: a\r\n", CutBy::kDeadline},
    // A body within the size limit, its length declared, arriving slowly.
    {"slow_body", false, "GET /metrics HTTP/1.1\r\nHost: gateway\r\nContent-Length: 1000\r\n\r\n", "x",
     CutBy::kDeadline},
    {"silent", false, "", "", CutBy::kIdleTimeout},
    {"idle_keep_alive", false, "GET /metrics HTTP/1.1\r\nHost: gateway\r\n\r\n", "", CutBy::kIdleTimeout},
    // Pipelined requests for the largest answer, none of it read.
    {"never_reads_answers", false, repeated("GET /chart.js HTTP/1.1\r\nHost: gateway\r\n\r\n", 20), "",
     CutBy::kIdleTimeout},
    {"one_address", true, "", "", CutBy::kAddressLimit},
};

// The limits under which only the kind's own limit can cut it off.
HttpLimits limits_cutting_by(CutBy cut_by) {
  HttpLimits limits;
  limits.request_deadline = cut_by == CutBy::kDeadline ? 1s : kGuard;
  limits.idle_timeout = cut_by == CutBy::kIdleTimeout ? 1s : kGuard;
  if (cut_by == CutBy::kAddressLimit) limits.max_connections_per_address = kShortAddressLimit;
  return limits;
}

// A connection from `source` (any 127.x.y.z is this machine's loopback),
// having sent `text`: few enough bytes that the socket takes them at once.
UniqueFd connect_from(const std::string& source, int port, const std::string& text) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Little room for answers: a client that does not read them soon leaves
  // the server holding them.
  const int receive_buffer = 2048;
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << source;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  if (!text.empty()) {
    EXPECT_EQ(send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT), static_cast<ssize_t>(text.size()));
  }
  return fd;
}

// Forty connections of one kind, trickling when the kind does, until destroyed.
class HostileCrowd {
 public:
  HostileCrowd(const Hostile& kind, int port) : trickled_(kind.trickled) {
    for (unsigned i = 0; i < kHostileConnections; ++i) {
      const std::string source = kind.one_address ? kWellBehavedAddress : "127.0.0." + std::to_string(2 + i);
      fds_.push_back(connect_from(source, port, kind.sent));
    }
    if (!trickled_.empty()) trickler_ = std::thread([this] { trickle(); });
  }
  ~HostileCrowd() {
    stop_ = true;
    if (trickler_.joinable()) trickler_.join();
  }

  // How many the client sees closed by the server, once at least `expected`
  // are (or the guard has passed). A client whose answer is stuck in its
  // socket sees no close: the server's counters tell of those.
  unsigned seen_closed(unsigned expected = 0) const {
    std::vector<pollfd> watched;
    for (const UniqueFd& fd : fds_) watched.push_back({fd.get(), POLLRDHUP, 0});
    const auto until = MonoClock::now() + kGuard;
    unsigned count = 0;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - MonoClock::now()).count();
      const int wait = count < expected ? static_cast<int>(std::max<decltype(left)>(left, 0)) : 0;
      if (poll(watched.data(), watched.size(), wait) <= 0) return count;
      for (pollfd& watch : watched) {
        if (watch.revents == 0) continue;
        ++count;
        watch.fd = -1;  // counted; poll passes over it from now on
        watch.revents = 0;
      }
    }
  }

 private:
  void trickle() {
    for (std::size_t i = 0; !stop_; ++i) {
      const char byte = trickled_[i % trickled_.size()];
      for (const UniqueFd& fd : fds_) send(fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(50ms);
    }
  }

  const std::string trickled_;
  std::vector<UniqueFd> fds_;
  std::atomic<bool> stop_{false};
  std::thread trickler_;
};

// A scrape as Prometheus makes it: the whole request at once; the answer
// read to its end. Returns the status line and the body.
std::pair<std::string, std::string> scrape(int port) {
  const UniqueFd fd =
      connect_from(kWellBehavedAddress, port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const timeval guard{static_cast<time_t>(kGuard.count()), 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
  const std::size_t line_end = answer.find("\r\n");
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (line_end == std::string::npos || head_end == std::string::npos) return {answer, ""};
  return {answer.substr(0, line_end), answer.substr(head_end + 4)};
}

// Waits (up to the guard) until the server's counters satisfy `done`.
template <typename Done>
HttpCounters counters_once(const HttpServer& server, Done done) {
  const auto until = MonoClock::now() + kGuard;
  HttpCounters counters = server.counters();
  while (!done(counters) && MonoClock::now() < until) {
    std::this_thread::sleep_for(20ms);
    counters = server.counters();
  }
  return counters;
}

class HttpHostileClients : public ::testing::TestWithParam<Hostile> {
 protected:
  SnapshotBoard board_{1, 1.0};
};

TEST_P(HttpHostileClients, DoNotKeepAScrapeWaiting) {
  // The documented connection limits; the time limits long, so that the
  // answer cannot come from the crowd having been cut off.
  HttpLimits limits;
  limits.request_deadline = kGuard;
  limits.idle_timeout = kGuard;
  HttpServer server(ListenAddress{"127.0.0.1", 0}, board_, limits);
  const HostileCrowd crowd(GetParam(), server.port());
  counters_once(server, [](const HttpCounters& c) { return c.connections_accepted == kHostileConnections; });

  const auto [status, body] = scrape(server.port());
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  EXPECT_EQ(body.rfind("# HELP adw300_", 0), 0u) << body.substr(0, 80);
  // The scrape's own connection gone, the crowd's all still held.
  const HttpCounters after =
      counters_once(server, [](const HttpCounters& c) { return c.connections_open <= kHostileConnections; });
  EXPECT_EQ(after.connections_accepted, kHostileConnections + 1u);
  EXPECT_EQ(after.connections_open, kHostileConnections);
  EXPECT_EQ(crowd.seen_closed(), 0u);
}

TEST_P(HttpHostileClients, AreCutOffByTheirOwnLimit) {
  const CutBy cut_by = GetParam().cut_by;
  HttpServer server(ListenAddress{"127.0.0.1", 0}, board_, limits_cutting_by(cut_by));
  const HostileCrowd crowd(GetParam(), server.port());

  if (cut_by == CutBy::kAddressLimit) {
    // Those beyond the limit at once, unanswered; those within it are held.
    constexpr unsigned kBeyond = kHostileConnections - kShortAddressLimit;
    EXPECT_EQ(crowd.seen_closed(kBeyond), kBeyond);
    const HttpCounters counters = server.counters();
    EXPECT_EQ(counters.connections_accepted, kShortAddressLimit);
    EXPECT_EQ(counters.connections_open, kShortAddressLimit);
    return;
  }
  const HttpCounters counters = counters_once(server, [](const HttpCounters& c) {
    return c.connections_accepted == kHostileConnections && c.connections_open == 0;
  });
  EXPECT_EQ(counters.connections_accepted, kHostileConnections);
  EXPECT_EQ(counters.connections_open, 0u);
  EXPECT_EQ(counters.connections_cut_at_deadline, cut_by == CutBy::kDeadline ? kHostileConnections : 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HttpHostileClients, ::testing::ValuesIn(kHostiles),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace runner
