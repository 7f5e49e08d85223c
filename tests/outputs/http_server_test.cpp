// The HTTP server on a loopback port, asked by cpp-httplib's client: what
// each path answers, and the refusals (unknown path, other methods, oversized
// requests), on IPv4, IPv6 and by name. Slow and hostile clients:
// http_hostile_clients_test.cpp.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "runner/outputs/http/http_server.h"
#include "runner/outputs/http/metrics.h"
#include "runner/outputs/http/status_page.h"

namespace runner {
namespace {

// Members initialise in declaration order, so the board exists before the server that reads it,
// and the server is listening before the client asks for its port; port 0 lets the system pick a
// free port, which port() then reports.
class HttpServerTest : public ::testing::Test {
 protected:
  SnapshotBoard board{1, 1.0};
  HttpServer server{ListenAddress{"127.0.0.1", 0}, board};
  httplib::Client client{"127.0.0.1", server.port()};
};

TEST_F(HttpServerTest, EachPathWithItsType) {
  const struct {
    const char* path;
    const char* type;
    const char* begins;
  } cases[] = {
      {"/metrics", kMetricsContentType, "# HELP adw300_"},
      {"/api/meters", "application/json", "{\"interval_s\":1,"},
      {"/api/chart", "application/json", "{\"series\":["},
      {"/", "text/html; charset=utf-8", "<!DOCTYPE html>"},
      {"/chart.js", "text/javascript; charset=utf-8", "/*!\n * Chart.js"},
  };
  // Each path must answer 200 with its exact Content-Type, and rfind(begins, 0) == 0 checks that
  // the body starts with the expected prefix; on failure the first 80 bytes are printed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = client.Get(c.path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(response->body.rfind(c.begins, 0), 0u) << response->body.substr(0, 80);
  }
  // Beyond the prefix, the script's size and the page's whole body must match what chart_js() and
  // status_page_html() hold.
  EXPECT_EQ(client.Get("/chart.js")->body.size(), chart_js().size());
  EXPECT_EQ(client.Get("/")->body, status_page_html());
}

TEST_F(HttpServerTest, RefusesWhatItDoesNotServe) {
  // A trailing slash, another file name or a dotted path is a different path and gets 404.
  EXPECT_EQ(client.Get("/metrics/")->status, 404);
  EXPECT_EQ(client.Get("/index.html")->status, 404);
  EXPECT_EQ(client.Get("/../etc/passwd")->status, 404);
  // Any method other than GET or HEAD gets 405 with an Allow header, on a served path and on an
  // unknown one alike.
  for (const auto& response : {client.Post("/metrics", "x", "text/plain"), client.Put("/api/meters", "", "text/plain"),
                               client.Delete("/"), client.Post("/nowhere", "", "text/plain")}) {
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 405);
    EXPECT_EQ(response->get_header_value("Allow"), "GET, HEAD");
  }
  EXPECT_EQ(client.Head("/metrics")->status, 200);
}

TEST_F(HttpServerTest, RefusesOversizedRequests) {
  // One byte past kMaxBodyBytes, even on a GET, must be refused with 413; the URI and header cases
  // below each use a client of their own.
  const std::string body(HttpServer::kMaxBodyBytes + 1, 'x');
  httplib::Request request;
  request.method = "GET";
  request.path = "/metrics";
  request.body = body;
  request.set_header("Content-Type", "text/plain");
  const auto with_body = client.send(request);
  ASSERT_TRUE(with_body);
  EXPECT_EQ(with_body->status, 413);

  httplib::Client fresh("127.0.0.1", server.port());
  const auto long_uri = fresh.Get("/metrics?" + std::string(10000, 'a'));
  ASSERT_TRUE(long_uri);
  EXPECT_EQ(long_uri->status, 414);

  httplib::Client again("127.0.0.1", server.port());
  const auto long_header = again.Get("/metrics", {{"X-Padding", std::string(10000, 'a')}});
  // For a 10000-byte header either an error status or a connection closed with no response passes.
  EXPECT_TRUE(!long_header || long_header->status >= 400);
}

// Whether this machine has an IPv6 loopback (containers may have none).
bool has_ipv6_loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  // Binding port 0 on ::1 succeeds only where an IPv6 loopback exists; the socket is closed
  // whatever the result.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  close(fd);
  return bound;
}

TEST(HttpServer, ListensOnIpv6AndByName) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  SnapshotBoard board(1, 1.0);
  // Each host gets its own server on a system-chosen port and the client connects by the same
  // name, so localhost must resolve to an address the server listens on.
  for (const char* host : {"::1", "localhost"}) {
    SCOPED_TRACE(host);
    HttpServer server(ListenAddress{host, 0}, board);
    httplib::Client client(host, server.port());
    const auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
}

TEST(HttpServer, AnAddressInUseIsAnError) {
  SnapshotBoard board(1, 1.0);
  HttpServer first(ListenAddress{"127.0.0.1", 0}, board);
  // The first server still holds its port, so a second one on that port must throw from its
  // constructor.
  EXPECT_THROW(HttpServer(ListenAddress{"127.0.0.1", first.port()}, board), std::runtime_error);
}

}  // namespace
}  // namespace runner
