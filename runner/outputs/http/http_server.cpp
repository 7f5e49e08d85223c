#include "runner/outputs/http/http_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <microhttpd.h>

#include "line/unique_fd.h"
#include "runner/outputs/http/meters_json.h"
#include "runner/outputs/http/metrics.h"
#include "runner/core/runner_error.h"
#include "runner/outputs/http/status_page.h"

namespace runner {

namespace {

// The serving thread yields the CPU to the polling threads when both want it.
constexpr int kServerNiceness = 10;
constexpr const char kJson[] = "application/json";
constexpr const char kText[] = "text/plain; charset=utf-8";
constexpr const char kAllowed[] = "GET, HEAD";

using Render = void (*)(const SnapshotBoard& board, std::string* out);

// What each path answers: rendered from the board per request, or one of the
// files built into the runner.
struct Route {
  const char* path;
  const char* content_type;
  Render render;
  std::string_view (*file)();
};

const Route kRoutes[] = {
    {"/metrics", kMetricsContentType,
     [](const SnapshotBoard& board, std::string* out) {
       const auto now = MonoClock::now();
      render_metrics(board.meters(), board.interval_s(), now, out);
      if (board.metric_sources()) board.metric_sources()->append_metrics(out, now);
     },
     nullptr},
    {"/api/meters", kJson,
     [](const SnapshotBoard& board, std::string* out) {
       render_meters_json(board.meters(), board.interval_s(), MonoClock::now(), out);
     },
     nullptr},
    {"/api/chart", kJson, [](const SnapshotBoard& board, std::string* out) { render_chart_json(board.meters(), out); },
     nullptr},
    {"/", "text/html; charset=utf-8", nullptr, status_page_html},
    {"/chart.js", "text/javascript; charset=utf-8", nullptr, chart_js},
};

struct DaemonStop {
  void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};
struct ResponseRelease {
  void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using Response = std::unique_ptr<MHD_Response, ResponseRelease>;

// Every answer says what it is and that it is not to be stored or sniffed.
Response typed(MHD_Response* response, const char* content_type) {
  if (response != nullptr) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
    MHD_add_response_header(response, MHD_HTTP_HEADER_X_CONTENT_TYPE_OPTIONS, "nosniff");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  }
  return Response(response);
}

// A rendered body moves into the response, which frees it once sent.
Response owned_response(std::string&& body, const char* content_type) {
  auto text = std::make_unique<std::string>(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      text->size(), text->data(), [](void* owned) { delete static_cast<std::string*>(owned); }, text.get());
  if (response != nullptr) static_cast<void>(text.release());  // the response frees it from now on
  return typed(response, content_type);
}

// Texts and the files built into the runner live as long as the program.
Response fixed_response(std::string_view body, const char* content_type) {
  return typed(MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT),
               content_type);
}

// Whether the request declares a body over the limit (or one whose length
// cannot be read).
bool declares_large_body(MHD_Connection* connection) {
  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length == nullptr) return false;
  std::uint64_t bytes = 0;
  const char* end = length + std::strlen(length);
  const auto [rest, error] = std::from_chars(length, end, bytes);
  return error != std::errc() || rest != end || bytes > HttpServer::kMaxBodyBytes;
}

// The address to listen on: the first that the name or address gives.
std::optional<sockaddr_storage> resolve(const ListenAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found) != 0) return std::nullopt;
  sockaddr_storage result{};
  std::memcpy(&result, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  return result;
}

// Milliseconds from now to `then`, rounded up so that a wait until then does
// not wake just before it.
int millis_until(MonoClock::time_point then, MonoClock::time_point now) {
  if (then <= now) return 0;
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
  return static_cast<int>(std::min<decltype(millis)>(millis, 60'000));
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(const ListenAddress& address, const SnapshotBoard& board, const HttpLimits& limits)
      : board_(board), request_deadline_(limits.request_deadline), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_) throw RunnerError(std::string("HTTP server: eventfd: ") + std::strerror(errno));
    const std::optional<sockaddr_storage> where = resolve(address);
    if (!where) throw cannot_listen(address);
    // Dual stack on an IPv6 address: "::" takes IPv4 clients too, as the
    // kernel's default does.
    const unsigned flags = MHD_USE_EPOLL | (where->ss_family == AF_INET6 ? MHD_USE_DUAL_STACK : 0);
    daemon_.reset(MHD_start_daemon(flags, static_cast<std::uint16_t>(address.port), nullptr, nullptr, &Impl::on_request,
                                   this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&*where),  //
                                   MHD_OPTION_CONNECTION_LIMIT, limits.max_connections,                     //
                                   MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.max_connections_per_address,  //
                                   MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.idle_timeout.count()),
                                   MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,  //
                                   MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, this,    //
                                   MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, this,      //
                                   MHD_OPTION_END));
    if (!daemon_) throw cannot_listen(address);
    port_ = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_BIND_PORT)->port;
    epoll_fd_ = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
    for (const Route& route : kRoutes) {
      if (route.file) files_[route.path] = fixed_response(route.file(), route.content_type);
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~Impl() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_.get(), &one, sizeof one);
    thread_.join();
  }

  int port() const { return port_; }

  HttpCounters counters() const { return {accepted_.load(), open_count_.load(), cut_at_deadline_.load()}; }

 private:
  // What the request deadline needs to know of an open connection.
  struct Connection {
    MHD_socket fd;
    MonoClock::time_point since;  // its opening, or the end of its previous answer
    bool answered = false;        // the current request is answered (its answer may still be going out)
    bool cut = false;             // its socket was shut down for the deadline
    std::size_t body_bytes = 0;
  };

  static RunnerError cannot_listen(const ListenAddress& address) {
    return RunnerError("cannot listen on " + address.host + ":" + std::to_string(address.port) +
                       " (address in use or not on this machine)");
  }

  // The event loop: libmicrohttpd reads, parses and writes whatever its
  // sockets are ready for, without blocking; between its runs the deadline
  // cuts the requests that are overdue. Everything happens on this thread, so
  // a socket shut down here is one that libmicrohttpd has not yet closed.
  void serve() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kServerNiceness);
    std::optional<MonoClock::time_point> stop_by;
    for (;;) {
      MHD_run(daemon_.get());
      const MonoClock::time_point now = MonoClock::now();
      std::optional<MonoClock::time_point> wake_at = cut_overdue(now);
      if (stop_by) {
        if (now >= *stop_by || !answering()) return;
        wake_at = wake_at ? std::min(*wake_at, *stop_by) : *stop_by;
      }
      int wait_ms = wake_at ? millis_until(*wake_at, now) : -1;
      MHD_UNSIGNED_LONG_LONG library_ms = 0;
      if (MHD_get_timeout(daemon_.get(), &library_ms) == MHD_YES) {
        const int capped = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(library_ms, 60'000));
        wait_ms = wait_ms < 0 ? capped : std::min(wait_ms, capped);
      }
      pollfd ready[] = {{epoll_fd_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      poll(ready, stop_by ? 1 : 2, wait_ms);
      if (!stop_by && (ready[1].revents & POLLIN) != 0) {
        stop_by = MonoClock::now() + kStopGrace;
        // No new connections; the listening socket is ours to close.
        const MHD_socket listening = MHD_quiesce_daemon(daemon_.get());
        if (listening != MHD_INVALID_SOCKET) close(listening);
      }
    }
  }

  // Shuts down the sockets whose request is overdue (libmicrohttpd then reads
  // their end and closes them); returns when the next one falls due.
  std::optional<MonoClock::time_point> cut_overdue(MonoClock::time_point now) {
    std::optional<MonoClock::time_point> next;
    for (auto& [handle, open] : open_) {
      if (open.answered || open.cut) continue;
      const MonoClock::time_point due = open.since + request_deadline_;
      if (due <= now) {
        shutdown(open.fd, SHUT_RDWR);
        open.cut = true;
        ++cut_at_deadline_;
      } else if (!next || due < *next) {
        next = due;
      }
    }
    return next;
  }

  bool answering() const {
    return std::any_of(open_.begin(), open_.end(), [](const auto& entry) { return entry.second.answered; });
  }

  static void on_connection(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    Impl& impl = *static_cast<Impl*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_socket fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
      impl.open_.emplace(connection, Connection{fd, MonoClock::now()});
      ++impl.accepted_;
    } else {
      impl.open_.erase(connection);
    }
    impl.open_count_ = impl.open_.size();
  }

  // The request is over (answered, or its connection failed): the next one on
  // the connection has a deadline of its own.
  static void on_completed(void* self, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    auto& open = static_cast<Impl*>(self)->open_;
    const auto found = open.find(connection);
    if (found == open.end()) return;
    found->second.since = MonoClock::now();
    found->second.answered = false;
    found->second.body_bytes = 0;
  }

  // Called once the headers are in, once per piece of a body, and once the
  // request is whole.
  static MHD_Result on_request(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                               const char*, size_t* upload_size, void** request) {
    Impl& impl = *static_cast<Impl*>(self);
    const auto found = impl.open_.find(connection);
    if (found == impl.open_.end()) return MHD_NO;
    Connection& open = found->second;
    if (*request == nullptr) {
      *request = &open;
      // Answered before the body is read: libmicrohttpd then drops the body
      // and closes the connection after the answer.
      if (declares_large_body(connection)) return impl.answer(connection, 413, "request too large\n");
      const bool readable =
          std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 || std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
      if (!readable) return impl.answer(connection, 405, "method not allowed: this endpoint is read-only\n");
      return MHD_YES;
    }
    if (*upload_size > 0) {
      // A body of a GET means nothing here: counted and dropped.
      open.body_bytes += *upload_size;
      *upload_size = 0;
      return open.body_bytes > kMaxBodyBytes ? MHD_NO : MHD_YES;
    }
    return impl.answer_path(connection, url);
  }

  MHD_Result answer_path(MHD_Connection* connection, const char* url) {
    for (const Route& route : kRoutes) {
      if (std::strcmp(url, route.path) != 0) continue;
      if (!route.render) return queue(connection, 200, files_.at(route.path).get());
      std::string body;
      route.render(board_, &body);
      return queue(connection, 200, owned_response(std::move(body), route.content_type).get());
    }
    return answer(connection, 404, "not found\n");
  }

  MHD_Result answer(MHD_Connection* connection, unsigned status, std::string_view text) {
    const Response response = fixed_response(text, kText);
    if (status == 405 && response) MHD_add_response_header(response.get(), MHD_HTTP_HEADER_ALLOW, kAllowed);
    return queue(connection, status, response.get());
  }

  // libmicrohttpd keeps its own reference to a queued response.
  MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response) {
    if (response == nullptr) return MHD_NO;
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    const auto found = open_.find(connection);
    if (queued == MHD_YES && found != open_.end()) found->second.answered = true;
    return queued;
  }

  const SnapshotBoard& board_;
  const std::chrono::milliseconds request_deadline_;
  line::UniqueFd wake_;  // written once, to stop the loop
  // Written by the loop's thread, and by the daemon's stop after the loop has
  // ended: declared before the daemon, so that they outlive its stop.
  std::map<MHD_Connection*, Connection> open_;
  std::map<std::string_view, Response> files_;
  std::atomic<std::uint64_t> accepted_{0};
  std::atomic<std::uint64_t> open_count_{0};
  std::atomic<std::uint64_t> cut_at_deadline_{0};
  std::unique_ptr<MHD_Daemon, DaemonStop> daemon_;
  int port_ = 0;
  int epoll_fd_ = -1;
  std::thread thread_;
};

HttpServer::HttpServer(const ListenAddress& address, const SnapshotBoard& board, const HttpLimits& limits)
    : impl_(std::make_unique<Impl>(address, board, limits)) {}

HttpServer::~HttpServer() = default;

int HttpServer::port() const {
  return impl_->port();
}

HttpCounters HttpServer::counters() const {
  return impl_->counters();
}

bool http_server_available() {
  return true;
}

}  // namespace runner
