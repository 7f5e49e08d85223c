// The HTTP server of a build without libmicrohttpd or Chart.js: --listen is
// refused.
#include "runner/outputs/http/http_server.h"
#include "runner/core/runner_error.h"

namespace runner {

class HttpServer::Impl {};

HttpServer::HttpServer(const ListenAddress&, const SnapshotBoard&, const HttpLimits&) {
  throw RunnerError("--listen: this adw300-host was built without libmicrohttpd (libmicrohttpd-dev)");
}

HttpServer::~HttpServer() = default;

int HttpServer::port() const {
  return 0;
}

HttpCounters HttpServer::counters() const {
  return {};
}

bool http_server_available() {
  return false;
}

}  // namespace runner
