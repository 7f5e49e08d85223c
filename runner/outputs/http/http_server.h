// The runner's read-only HTTP endpoint (--listen): GET /metrics, /api/meters,
// /api/chart, / (the status page) and /chart.js, answered from the snapshot
// board; nothing on it reaches a meter. Other paths get 404, other methods
// 405, a request body or header beyond the limits is refused (413, 414 or
// 400). A few connection threads, at a lower CPU priority than the polling
// thread, serve the requests; when they are all busy, further connections
// wait in the kernel's backlog instead of taking more threads.
#pragma once

#include <memory>

#include "runner/core/listen_address.h"
#include "runner/outputs/http/snapshot.h"

namespace runner {

class HttpServer {
 public:
  // Binds and starts serving; throws RunnerError when it cannot bind.
  HttpServer(const ListenAddress& address, const SnapshotBoard& board);
  // Stops accepting, lets the requests in progress finish and joins.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;

  static constexpr int kWorkerThreads = 4;
  static constexpr int kQueuedConnections = 16;  // accepted, waiting for a thread
  static constexpr std::size_t kMaxBodyBytes = 1024;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether this build has the HTTP server (cpp-httplib was found).
bool http_server_available();

}  // namespace runner
