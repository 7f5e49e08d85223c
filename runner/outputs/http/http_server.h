// The runner's read-only HTTP endpoint (--listen): GET /metrics, /api/meters,
// /api/chart, / (the status page) and /chart.js, answered from the snapshot
// board; nothing on it reaches a meter. Other paths get 404, other methods
// 405 (with Allow), a request declaring a body over kMaxBodyBytes 413 (a
// chunked body that grows past it closes the connection). A request line or
// headers beyond about kConnectionMemoryBytes, the memory of a connection that
// the answer's own headers share, get 414 or 431; within a few hundred bytes
// below that, the connection is closed unanswered.
//
// One thread, at a lower CPU priority than the polling threads, serves every
// connection from one event loop (libmicrohttpd over epoll): a slow or silent
// client holds a file descriptor and a little memory, never a thread, so it
// cannot keep a scrape waiting. The limits (HttpLimits, whose defaults are
// these) bound what such clients hold:
// - request deadline, 10 s: a whole request (request line, headers, body)
//   must arrive within it of the connection's opening or of the end of the
//   previous answer on it; else the connection is closed, however steadily
//   the request trickles in;
// - idle timeout, 5 s: a connection on which nothing moves for so long is
//   closed: an idle keep-alive connection, or one whose client reads no answer;
// - 512 connections open at once: further clients wait in the kernel's listen
//   backlog until one closes;
// - 128 connections from one client address: one beyond them is closed at
//   once, unanswered. Thus one address cannot take every slot, while 50
//   scrapers on one machine still fit (a client that reconnects at once may
//   count twice for a moment, until the server has seen its old connection
//   close), as do many users behind one proxy.
// Clients that send their request at once (Prometheus, browsers, curl) meet
// none of these but the idle timeout between their requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runner/core/listen_address.h"
#include "runner/outputs/http/snapshot.h"

namespace runner {

struct HttpLimits {
  std::chrono::milliseconds request_deadline{10'000};
  std::chrono::seconds idle_timeout{5};  // libmicrohttpd counts it in whole seconds
  unsigned max_connections = 512;
  unsigned max_connections_per_address = 128;
};

// What the server has done with its connections so far.
struct HttpCounters {
  std::uint64_t connections_accepted = 0;  // within the limits
  std::uint64_t connections_open = 0;
  std::uint64_t connections_cut_at_deadline = 0;
};

class HttpServer {
 public:
  // Binds and starts serving; throws RunnerError when it cannot bind.
  HttpServer(const ListenAddress& address, const SnapshotBoard& board, const HttpLimits& limits = {});
  // Stops accepting, gives the answers being sent up to kStopGrace to finish,
  // closes every connection and joins.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  HttpCounters counters() const;

  static constexpr std::size_t kMaxBodyBytes = 1024;
  static constexpr std::size_t kConnectionMemoryBytes = std::size_t{8} * 1024;
  static constexpr std::chrono::seconds kStopGrace{2};

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether this build has the HTTP server (libmicrohttpd was found).
bool http_server_available();

}  // namespace runner
