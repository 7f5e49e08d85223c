// The HTTP server of a build without cpp-httplib (the cross build for the
// controller, where the library is not installed): --listen is refused.
#include "runner/outputs/http/http_server.h"
#include "runner/core/runner_error.h"

namespace runner {

class HttpServer::Impl {};

HttpServer::HttpServer(const ListenAddress&, const SnapshotBoard&) {
  throw RunnerError("--listen: this adw300-host was built without cpp-httplib (libcpp-httplib-dev)");
}

HttpServer::~HttpServer() = default;

int HttpServer::port() const {
  return 0;
}

bool http_server_available() {
  return false;
}

}  // namespace runner
