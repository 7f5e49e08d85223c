#include "runner/outputs/http/http_server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "runner/outputs/http/meters_json.h"
#include "runner/outputs/http/metrics.h"
#include "runner/core/runner_error.h"
#include "runner/outputs/http/status_page.h"

namespace runner {

namespace {

// Connection threads yield the CPU to the polling thread when both want it.
constexpr int kWorkerNiceness = 10;
constexpr time_t kKeepAliveSeconds = 2;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr const char kJson[] = "application/json";

// httplib's own pool queues accepted connections without a bound. This one
// holds at most `max_queued`: when they are all waiting, the accepting thread
// waits too, and new connections stay in the kernel's listen backlog.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(int threads, int max_queued) : max_queued_(static_cast<std::size_t>(max_queued)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }

  void enqueue(std::function<void()> job) override {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return jobs_.size() < max_queued_ || shutdown_; });
    jobs_.push_back(std::move(job));
    lock.unlock();
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void work() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kWorkerNiceness);
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        // Jobs own their sockets: each one queued is run, even at shutdown.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      job();
    }
  }

  std::size_t max_queued_;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  bool shutdown_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
};

// The library's set_content copies its text; a rendered body moves in.
void set_body(httplib::Response& response, std::string&& body, const char* content_type) {
  response.body = std::move(body);
  response.set_header("Content-Type", content_type);
}

void set_static(httplib::Response& response, std::string_view body, const char* type) {
  response.set_content(body.data(), body.size(), type);
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(const ListenAddress& address, const SnapshotBoard& board) : board_(board) {
    server_.new_task_queue = [] { return new BoundedPool(kWorkerThreads, kQueuedConnections); };
    server_.set_keep_alive_timeout(kKeepAliveSeconds);
    server_.set_read_timeout(kReadTimeoutSeconds);
    server_.set_payload_max_length(kMaxBodyBytes);
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, with which a
    // second server (another runner) would share the port unnoticed.
    server_.set_socket_options([](socket_t sock) {
      const int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});

    // Read-only: GET (and HEAD, which httplib answers from the GET handler).
    server_.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
      // httplib reads no body of a GET, so its own limit does not see one.
      if (request.get_header_value<uint64_t>("Content-Length") > kMaxBodyBytes) {
        response.status = 413;
        response.set_header("Connection", "close");
        response.set_content("request too large\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (request.method == "GET" || request.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
      response.status = 405;
      response.set_header("Allow", "GET, HEAD");
      response.set_content("method not allowed: this endpoint is read-only\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
      if (response.body.empty()) response.set_content(std::to_string(response.status) + "\n", "text/plain");
    });

    server_.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
      std::string body;
      const auto now = MonoClock::now();
      render_metrics(board_.meters(), board_.interval_s(), now, &body);
      if (board_.metric_sources()) board_.metric_sources()->append_metrics(&body, now);
      set_body(response, std::move(body), kMetricsContentType);
    });
    server_.Get("/api/meters", [this](const httplib::Request&, httplib::Response& response) {
      std::string body;
      render_meters_json(board_.meters(), board_.interval_s(), MonoClock::now(), &body);
      set_body(response, std::move(body), kJson);
    });
    server_.Get("/api/chart", [this](const httplib::Request&, httplib::Response& response) {
      std::string body;
      render_chart_json(board_.meters(), &body);
      set_body(response, std::move(body), kJson);
    });
    server_.Get("/", [](const httplib::Request&, httplib::Response& response) {
      set_static(response, status_page_html(), "text/html; charset=utf-8");
    });
    server_.Get("/chart.js", [](const httplib::Request&, httplib::Response& response) {
      set_static(response, chart_js(), "text/javascript; charset=utf-8");
    });

    if (address.port == 0) {
      port_ = server_.bind_to_any_port(address.host);
    } else if (server_.bind_to_port(address.host, address.port)) {
      port_ = address.port;
    }
    if (port_ <= 0) {
      throw RunnerError("cannot listen on " + address.host + ":" + std::to_string(address.port) +
                        " (address in use or not on this machine)");
    }
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      listen_ended_ = true;
    });
    // httplib's stop() does nothing before the accepting loop runs: wait for
    // it, so that a server stopped at once stops.
    while (!server_.is_running() && !listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~Impl() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }

 private:
  const SnapshotBoard& board_;
  httplib::Server server_;
  int port_ = -1;
  std::atomic<bool> listen_ended_{false};
  std::thread thread_;
};

HttpServer::HttpServer(const ListenAddress& address, const SnapshotBoard& board)
    : impl_(std::make_unique<Impl>(address, board)) {}

HttpServer::~HttpServer() = default;

int HttpServer::port() const {
  return impl_->port();
}

bool http_server_available() {
  return true;
}

}  // namespace runner
