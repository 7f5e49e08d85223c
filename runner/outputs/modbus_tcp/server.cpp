/*
 * The server's single thread runs one loop: it enforces deadlines, erases connections closed in
 * the last pass and publishes the counters, then polls the write mailbox, every connection and,
 * unless accepting is paused, the listener. Bytes read go into the connection's Session, and
 * pump() answers and sends until nothing moves. A write the session wants forwarded gets a ticket
 * and goes to the forwarder; its outcome returns through the mailbox and is matched to the
 * connection by that ticket. A pass only resets a closed connection's fd, so the poll array's
 * indexes stay aligned with connections_ until the next pass erases it.
 */
#include "runner/outputs/modbus_tcp/server.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "runner/outputs/modbus_tcp/admission.h"
#include "runner/outputs/modbus_tcp/session.h"
#include "runner/outputs/modbus_tcp/write_mailbox.h"

namespace runner::modbus_tcp {

namespace {

constexpr int kListenBacklog = 64;
// Connections taken per pass, so that a burst of connects does not hold up
// the clients already served.
constexpr int kAcceptsPerPass = 64;
// After accepting failed for want of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptPause{100};
// The most one recv() takes, which bounds what Session::receive adds beyond the unanswered bytes.
constexpr std::size_t kReadBytes = 4096;

// Each reason has its own counter in close().
enum class CloseReason { kPeer, kIdle, kDeadline, kMalformed, kEvicted };

// Per-client state kept beside its Session; a reset fd marks it closed until remove_closed()
// erases it.
struct Connection {
  Connection(Accepted accepted, const RegisterSource& source, bool forward_writes, MonoClock::duration write_deadline,
             ServerCounters* counters, MonoClock::time_point now)
      : fd(std::move(accepted.fd)),
        address(accepted.address),
        session(source, forward_writes, write_deadline, counters),
        last_request(now) {}

  bool open() const { return fd.valid(); }

  Fd fd;
  PeerAddress address;
  Session session;
  MonoClock::time_point last_request;  // or its connecting
  // Handed to admit() with the address, last_request and whether a write is in flight, to choose
  // who gives way.
  bool sent_request = false;
  std::optional<MonoClock::time_point> partial_since;  // a request's first byte
  uint64_t write_ticket = 0;                           // the forwarded write's; 0: none
};

}  // namespace

class Server::Impl {
 public:
  // config_ is initialized first, so limits below 1 throw before the listener opens; the thread
  // starts in the body, after every member is constructed.
  Impl(const ServerConfig& config, const RegisterSource& source, WriteForwarder* forwarder)
      : config_(checked(config)),
        source_(source),
        forwarder_(forwarder),
        listener_(config.host, config.port, kListenBacklog),
        mailbox_(std::make_shared<WriteMailbox>()) {
    thread_ = std::thread([this] { run(); });
  }

  // Waking the mailbox ends the poll at once; the mailbox is closed only after the thread has
  // joined. Forwarder callbacks hold it by shared_ptr, so it can outlive this object.
  ~Impl() {
    stop_ = true;
    mailbox_->wake();
    thread_.join();
    mailbox_->close();
  }

  int port() const { return listener_.port(); }

  // A copy made at the last publish_counters(), which may trail counters_ by up to one pass.
  ServerCounters counters() const {
    std::lock_guard<std::mutex> lock(published_mutex_);
    return published_;
  }

 private:
  // Returns its argument so that it can sit in config_'s initializer.
  static const ServerConfig& checked(const ServerConfig& config) {
    if (config.max_connections < 1 || config.max_connections_per_address < 1 || config.idle_timeout.count() < 1 ||
        config.frame_deadline.count() < 1 || config.write_deadline.count() < 1) {
      throw ServerError("Modbus TCP: connection limits and timeouts must be at least 1");
    }
    return config;
  }

  void run() {
    // A lower priority than the polling threads: they never wait on us.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), config_.niceness);
    std::vector<pollfd> fds;
    while (!stop_) {
      MonoClock::time_point now = MonoClock::now();
      enforce_deadlines(now);
      remove_closed();
      publish_counters();

      // The mailbox, then each connection, then the listener.
      fds.clear();
      // The mailbox goes at index 0, so connection i is at fds[i + 1] and the listener, when
      // polled, is last.
      fds.push_back({mailbox_->fd(), POLLIN, 0});
      for (const auto& c : connections_) {
        // A connection polled with no events still reports POLLHUP and POLLERR, so a client that
        // is not being read is seen hanging up.
        short events = 0;
        if (c->session.wants_input()) events |= POLLIN;
        if (!c->session.output().empty()) events |= POLLOUT;
        fds.push_back({c->fd.get(), events, 0});
      }
      const bool accepting = now >= accept_paused_until_;
      if (accepting) fds.push_back({listener_.fd(), POLLIN, 0});

      // On failure nothing is handled; the loop re-checks deadlines and polls again.
      if (poll(fds.data(), fds.size(), poll_timeout_ms(now)) < 0) continue;  // EINTR
      now = MonoClock::now();

      // The count taken before handling, so only entries that have a slot in fds are indexed.
      const std::size_t polled = connections_.size();
      for (std::size_t i = 0; i < polled; ++i) handle_events(*connections_[i], fds[i + 1].revents, now);
      if (fds[0].revents & POLLIN) deliver_outcomes(now);
      if (accepting && (fds.back().revents & POLLIN)) accept_connections(now);
    }
    // Destroying the connections closes their fds without close(), so the current count is set to
    // zero directly.
    connections_.clear();
    counters_.connections_current = 0;
    publish_counters();
  }

  void handle_events(Connection& c, short revents, MonoClock::time_point now) {
    if (revents == 0 || !c.open()) return;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      // Input was not asked for, so these events can only be a hangup or an error.
      if (!c.session.wants_input()) {
        // Hung up or failed while we were not reading: nothing more to do for it.
        close(c, CloseReason::kPeer);
        return;
      }
      uint8_t bytes[kReadBytes];
      const ssize_t n = recv(c.fd.get(), bytes, sizeof bytes, 0);
      if (n > 0) {
        c.session.receive(bytes, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close(c, CloseReason::kPeer);
        return;
      }
    }
    // Runs on POLLOUT alone as well, sending what was queued and answering what it held up.
    pump(c, now);
  }

  // Answers what the session can answer and sends what it can send, until
  // neither makes progress.
  void pump(Connection& c, MonoClock::time_point now) {
    // For example, output at the high water mark stops process(); if flush() sends part of it, the
    // loop answers the requests waiting behind it.
    for (;;) {
      const uint64_t before = c.session.requests();
      const Session::Status status = c.session.process(now);
      if (c.session.requests() != before) {
        c.last_request = now;
        c.sent_request = true;
      }
      // The connection is closed even when only part of the remaining replies went out.
      if (status == Session::Status::kMalformed) {
        // The replies to the requests before the bad header, as far as they go at once.
        if (flush(c)) close(c, CloseReason::kMalformed);
        return;
      }
      // process() keeps returning kWritePending while a write is pending; the ticket check
      // forwards it only once.
      if (status == Session::Status::kWritePending && c.write_ticket == 0) forward(c);
      const std::size_t queued = c.session.output().size();
      if (!flush(c)) return;
      // Replies held up further requests and some went out: answer more.
      if (status != Session::Status::kReady || queued < Session::kOutputHighWater ||
          c.session.output().size() == queued) {
        break;
      }
    }
    // A frame's deadline runs while its bytes are being read: not while its
    // client's write is in flight or its replies wait to be taken.
    if (c.session.wants_input() && c.session.partial_request()) {
      if (!c.partial_since) c.partial_since = now;
    } else {
      c.partial_since.reset();
    }
  }

  // False when the connection was closed.
  bool flush(Connection& c) {
    const std::vector<uint8_t>& out = c.session.output();
    if (out.empty()) return true;
    // A client that has its reply finds the counters counting it.
    publish_counters();
    const ssize_t n = send(c.fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.session.consume_output(static_cast<std::size_t>(n));
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      close(c, CloseReason::kPeer);
      return false;
    }
    return true;
  }

  // Tickets count up from 1, so 0 means none. The callback captures the mailbox and the ticket
  // rather than the connection, so a late call after a close or a deadline touches nothing that is
  // gone. A forwarder that throws still gets the client its 0B answer through the mailbox on a
  // later pass.
  void forward(Connection& c) {
    c.write_ticket = ++last_ticket_;
    const uint64_t ticket = c.write_ticket;
    std::shared_ptr<WriteMailbox> mailbox = mailbox_;
    try {
      forwarder_->forward(c.session.pending_write(),
                          [mailbox, ticket](const WriteOutcome& outcome) { mailbox->post(ticket, outcome); });
    } catch (...) {
      mailbox_->post(ticket, WriteOutcome{WriteOutcome::kNoReply, 0});
    }
  }

  // close() and a timed-out finish_write() reset the ticket, so an outcome for either matches no
  // connection and is dropped.
  void deliver_outcomes(MonoClock::time_point now) {
    for (const WriteMailbox::Letter& letter : mailbox_->take()) {
      // A write answered at its deadline, or whose client has gone, finds no one.
      for (const auto& c : connections_) {
        if (c->open() && c->write_ticket == letter.first) {
          finish_write(*c, letter.second, now);
          break;
        }
      }
    }
  }

  // Idle time counts from the answer, and pump() sends the reply and answers requests that waited
  // behind the write.
  void finish_write(Connection& c, const WriteOutcome& outcome, MonoClock::time_point now) {
    c.write_ticket = 0;
    c.session.complete_write(outcome);
    c.last_request = now;
    pump(c, now);
  }

  // A pending write suspends the frame and idle checks: only its own deadline applies until it is
  // answered.
  void enforce_deadlines(MonoClock::time_point now) {
    for (const auto& c : connections_) {
      if (!c->open()) continue;
      if (c->write_ticket != 0) {
        if (now >= c->session.pending_write().deadline) {
          ++counters_.writes_timed_out;
          finish_write(*c, WriteOutcome{WriteOutcome::kNoReply, 0}, now);
        }
      } else if (c->partial_since && now - *c->partial_since >= config_.frame_deadline) {
        close(*c, CloseReason::kDeadline);
      } else if (now - c->last_request >= config_.idle_timeout) {
        close(*c, CloseReason::kIdle);
      }
    }
  }

  // Until the nearest deadline; -1 (none) when no connection has one.
  int poll_timeout_ms(MonoClock::time_point now) const {
    std::optional<MonoClock::time_point> next;
    const auto consider = [&next](MonoClock::time_point t) {
      if (!next || t < *next) next = t;
    };
    if (now < accept_paused_until_) consider(accept_paused_until_);
    for (const auto& c : connections_) {
      if (c->write_ticket != 0) {
        consider(c->session.pending_write().deadline);
        continue;
      }
      if (c->partial_since) consider(*c->partial_since + config_.frame_deadline);
      consider(c->last_request + config_.idle_timeout);
    }
    if (!next) return -1;
    if (*next <= now) return 0;
    // Rounded up, so that the deadline has passed when poll returns.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    // Capped at a minute.
    return static_cast<int>(std::min<decltype(wait)>(wait, 60'000));
  }

  // A ServerError from accept() pauses accepting for kAcceptPause: the listener leaves the poll
  // set, and poll's timeout ends when the pause does. An empty result ends the pass.
  void accept_connections(MonoClock::time_point now) {
    for (int i = 0; i < kAcceptsPerPass; ++i) {
      std::optional<Accepted> accepted;
      try {
        accepted = listener_.accept();
      } catch (const ServerError&) {
        accept_paused_until_ = now + kAcceptPause;
        return;
      }
      if (!accepted) return;

      // Only open connections are slots; slot_owners maps the indexes in admission.give_way back
      // to them.
      std::vector<OpenSlot> slots;
      std::vector<Connection*> slot_owners;
      for (const auto& c : connections_) {
        if (!c->open()) continue;
        slots.push_back({c->address, c->sent_request, c->last_request, c->write_ticket != 0});
        slot_owners.push_back(c.get());
      }
      const Admission admission = admit(slots, accepted->address, static_cast<std::size_t>(config_.max_connections),
                                        static_cast<std::size_t>(config_.max_connections_per_address));
      if (!admission.admit) {
        ++counters_.connections_refused;
        continue;  // closed as it goes out of scope
      }
      // Evicted connections are closed before the new one is added and are erased on the next
      // pass.
      for (std::size_t index : admission.give_way) close(*slot_owners[index], CloseReason::kEvicted);
      ++counters_.connections_accepted;
      ++counters_.connections_current;
      // last_request starts at the connect, so a client that never sends is closed after
      // idle_timeout.
      connections_.push_back(std::make_unique<Connection>(std::move(*accepted), source_, forwarder_ != nullptr,
                                                          config_.write_deadline, &counters_, now));
    }
  }

  // The Connection stays in connections_ until remove_closed(), so fds indexes hold during the
  // pass; a zero ticket makes a late outcome miss it.
  void close(Connection& c, CloseReason reason) {
    c.fd = Fd();
    c.write_ticket = 0;
    --counters_.connections_current;
    switch (reason) {
      case CloseReason::kPeer:
        ++counters_.connections_closed_by_peer;
        break;
      case CloseReason::kIdle:
        ++counters_.connections_closed_idle;
        break;
      case CloseReason::kDeadline:
        ++counters_.connections_closed_deadline;
        break;
      case CloseReason::kMalformed:
        ++counters_.connections_closed_malformed;
        break;
      case CloseReason::kEvicted:
        ++counters_.connections_evicted;
        break;
    }
  }

  void remove_closed() {
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const std::unique_ptr<Connection>& c) { return !c->open(); }),
                       connections_.end());
  }

  void publish_counters() {
    std::lock_guard<std::mutex> lock(published_mutex_);
    published_ = counters_;
  }

  const ServerConfig config_;
  const RegisterSource& source_;
  WriteForwarder* const forwarder_;
  Listener listener_;
  const std::shared_ptr<WriteMailbox> mailbox_;

  // The server thread's own.
  std::vector<std::unique_ptr<Connection>> connections_;
  // Sessions update it through the pointer each is given, on this thread.
  ServerCounters counters_;
  uint64_t last_ticket_ = 0;
  // The epoch, so accepting is on from the start.
  MonoClock::time_point accept_paused_until_{};

  mutable std::mutex published_mutex_;
  ServerCounters published_;
  // Set by the destroying thread and read by the server thread.
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once everything above is ready
};

Server::Server(const ServerConfig& config, const RegisterSource& source, WriteForwarder* forwarder)
    : impl_(std::make_unique<Impl>(config, source, forwarder)) {}

Server::~Server() = default;

int Server::port() const {
  return impl_->port();
}

ServerCounters Server::counters() const {
  return impl_->counters();
}

}  // namespace runner::modbus_tcp
