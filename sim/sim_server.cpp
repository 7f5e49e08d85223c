#include "sim/sim_server.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "line/rtu_frames.h"
#include "sim/static_registers.h"
#include "sim/terminal_settings.h"

namespace sim {

namespace {

// Bytes 4-5 of a write echo: the value (06) or the register count (16).
constexpr std::size_t kEchoWordAt = 4;
// Bytes 2-3 of a write echo: the register.
constexpr std::size_t kEchoRegisterAt = 2;

// How often the serving loop looks at the stop flag.
constexpr int kPollSliceMs = 20;
// A request that stays incomplete this long was line noise: start afresh.
constexpr auto kRequestGap = std::chrono::milliseconds(500);

// Stray bytes for the garbage and noise faults: no slave id the master will
// ask for.
constexpr uint8_t kGarbage[] = {0x00, 0xFF, 0x55, 0xAA};

uint16_t word_at(const Frame& frame, std::size_t at) {
  return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

void put_word(Frame& frame, std::size_t at, uint16_t value) {
  frame[at] = static_cast<uint8_t>(value >> 8);
  frame[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

Frame stray_bytes(int count) {
  Frame bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(kGarbage[i % sizeof kGarbage]);
  return bytes;
}

// Another valid slave id, to answer in the name of.
uint8_t other_slave(int slave) {
  return static_cast<uint8_t>(slave % 247 + 1);
}

// How long before a reply's time a wait hands over to line::wait_until,
// which keeps to the microsecond; waking from poll may be this late.
constexpr auto kHandOver = std::chrono::milliseconds(1);

timespec timespec_of(line::LineClock::duration span) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return ts;
}

bool write_all(int fd, const Frame& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void load(modbus_mapping_t& mapping, const RegisterTable& table) {
  std::copy(table.begin(), table.end(), mapping.tab_registers);
}

RegisterTable table_of(const modbus_mapping_t& mapping) {
  RegisterTable table;
  std::copy_n(mapping.tab_registers, kRegisterCount, table.begin());
  return table;
}

}  // namespace

SimServer::SimServer(const SimConfig& config)
    : static_values_(config.static_values), listen_(config.listen), faults_(config.faults) {
  if (config.pace) pacer_.emplace(*config.pace);
  for (int slave : config.slaves) {
    Meter meter{std::unique_ptr<modbus_mapping_t, MappingFree>(modbus_mapping_new(0, 0, kRegisterCount, 0)),
                MeterModel(slave)};
    if (!meter.mapping) throw std::bad_alloc();
    RegisterTable table = static_values_ ? kStaticRegisters : registers_with_default_ratios();
    if (!static_values_) meter.model.step(table);
    load(*meter.mapping, table);
    meters_.emplace(slave, std::move(meter));
  }
}

void SimServer::set_faults(const std::vector<FaultSwitch>& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = FaultPlan(faults);
}

int SimServer::fault_strikes(FaultKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_.strikes(kind);
}

uint16_t SimServer::holding_register(int slave, int reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = meters_.find(slave);
  if (it == meters_.end() || reg < 0 || reg >= kRegisterCount) return 0;
  return it->second.mapping->tab_registers[reg];
}

int SimServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int SimServer::misheard() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return misheard_;
}

int SimServer::master_departures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return master_departures_;
}

SimServer::Answer SimServer::answer(const Frame& request) {
  // A meter stays silent on a corrupted request, and on one for another meter.
  if (!crc_ok(request)) return {};
  const int slave = request[0];
  const int function = request[1];

  Answer answer;
  FaultEffects fx;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = meters_.find(slave);
    if (it == meters_.end()) return {};
    ++requests_;
    fx = faults_.on_request(slave, function, word_at(request, 2));
    if (fx.no_reply) return {};
    Meter& meter = it->second;
    if (fx.exception_code != 0) {
      answer.bytes = ReplyBuilder::exception(request, fx.exception_code);
    } else {
      if (function == MODBUS_FC_READ_HOLDING_REGISTERS && !static_values_) {
        RegisterTable table = table_of(*meter.mapping);
        meter.model.set_quality(fx.quality);
        meter.model.step(table);
        load(*meter.mapping, table);
      }
      answer.bytes = builder_.reply(request, meter.mapping.get());
    }
  }
  Frame& reply = answer.bytes;
  if (reply.empty()) return {};

  const bool write_echo =
      (function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) &&
      reply[1] == function && reply.size() == line::kWriteEchoBytes;
  if (fx.wrong_echo && write_echo) {
    put_word(reply, kEchoWordAt, static_cast<uint16_t>(word_at(reply, kEchoWordAt) + 1));
    reseal(reply);
  }
  if (fx.echo_register && write_echo) {
    put_word(reply, kEchoRegisterAt, static_cast<uint16_t>(word_at(reply, kEchoRegisterAt) + 1));
    reseal(reply);
  }
  if (fx.wrong_slave) {
    reply[0] = other_slave(slave);
    reseal(reply);
  }
  if (fx.bad_crc) reply.back() ^= 0xFF;
  if (fx.truncated) reply.resize(reply.size() / 2);
  if (fx.garbage_bytes > 0) {
    const Frame garbage = stray_bytes(fx.garbage_bytes);
    reply.insert(reply.begin(), garbage.begin(), garbage.end());
  }
  answer.delay_ms = fx.delay_ms;
  answer.noise = stray_bytes(fx.noise_bytes);
  return answer;
}

bool SimServer::serve(int fd, const std::atomic<bool>& stop) {
  return serve_line(fd, nullptr, stop);
}

bool SimServer::serve(PtyPair& pty, const std::atomic<bool>& stop) {
  return serve_line(pty.ptm(), &pty, stop);
}

bool SimServer::masters_left(PtyPair* pty, bool answering) {
  if (!pty) return false;
  const MasterWatch::Change change = pty->masters().read();
  if (!change.all_left) return false;
  // A meter on a real line answers into the void when its master goes, and
  // the next master to open the port hears none of it: the caller forgets
  // the exchange. What came while the meter was answering met a meter that
  // was not listening (the departed master's further requests; a new
  // master's first, should it have been that quick). With nobody on the
  // line now, all that is in transit is stale.
  if (answering || change.masters == 0) pty->discard_unread_requests();
  if (change.masters == 0) pty->discard_unread_replies();
  std::lock_guard<std::mutex> lock(mutex_);
  ++master_departures_;
  return true;
}

SimServer::Waited SimServer::wait_for_reply(line::LineClock::time_point deadline, PtyPair* pty,
                                            const std::atomic<bool>& stop) {
  const int watch = pty ? pty->masters().fd() : -1;
  const auto slice = std::chrono::milliseconds(kPollSliceMs);
  while (!stop) {
    const auto left = deadline - line::LineClock::now();
    if (left <= kHandOver) {
      line::wait_until(deadline);
      return Waited::kDue;
    }
    const timespec nap = timespec_of(std::min<line::LineClock::duration>(left - kHandOver, slice));
    if (watch < 0) {
      nanosleep(&nap, nullptr);
      continue;
    }
    pollfd events{watch, POLLIN, 0};
    if (::ppoll(&events, 1, &nap, nullptr) > 0 && masters_left(pty, true)) return Waited::kMastersLeft;
  }
  return Waited::kStopped;
}

bool SimServer::serve_line(int fd, PtyPair* pty, const std::atomic<bool>& stop) {
  // A paced reply is due at a given microsecond: the default timer slack
  // alone would make it up to 50 us late.
  if (pacer_) line::keep_timers_exact();
  Frame pending;
  // When the first byte of the pending request and its latest byte came.
  auto first_byte = line::LineClock::now();
  auto last_byte = first_byte;
  uint8_t buffer[kMaxFrameBytes];
  const int watch = pty ? pty->masters().fd() : -1;

  while (!stop) {
    pollfd events[2] = {{fd, POLLIN, 0}, {watch, POLLIN, 0}};
    const int ready = ::poll(events, watch >= 0 ? 2 : 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      if (!pending.empty() && line::LineClock::now() - last_byte > kRequestGap) pending.clear();
      continue;
    }
    // Masters first: bytes read after a departure was seen are no part of
    // the departed master's exchange.
    if (events[1].revents & POLLIN) {
      if (masters_left(pty, false)) pending.clear();
      continue;
    }
    if (!(events[0].revents & POLLIN)) {
      // A hang-up with nothing to read: no master on the line yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
      continue;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0 && errno == EIO) {  // a pseudo-terminal whose other side is closed
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
      continue;
    }
    if (n <= 0) return false;
    last_byte = line::LineClock::now();
    if (listen_ && !terminal_set_to(fd, *listen_)) {
      // Set to another rate or parity, the master's bytes are noise here.
      std::lock_guard<std::mutex> lock(mutex_);
      ++misheard_;
      pending.clear();
      continue;
    }
    if (pending.empty()) first_byte = last_byte;
    pending.insert(pending.end(), buffer, buffer + n);

    // Cut complete requests off the front; an unknown function or an
    // impossible length means the bytes are not a request: drop them all.
    for (;;) {
      const int length = request_length(pending.data(), pending.size());
      if (length < 0 || length > static_cast<int>(kMaxFrameBytes)) {
        pending.clear();
        break;
      }
      if (length == 0 || pending.size() < static_cast<std::size_t>(length)) break;
      const Frame request(pending.begin(), pending.begin() + length);
      pending.erase(pending.begin(), pending.begin() + length);

      const Answer reply = answer(request);
      if (!reply.bytes.empty()) {
        const auto delay = std::chrono::milliseconds(reply.delay_ms);
        // Paced: all of the reply at once, when its last byte would have
        // left, so the master sees the frame complete when it would on a line.
        Waited waited = Waited::kDue;
        if (pacer_) {
          waited = wait_for_reply(pacer_->reply_done(first_byte, last_byte, request.size(), reply.bytes.size()) + delay,
                                  pty, stop);
        } else if (reply.delay_ms > 0) {
          waited = wait_for_reply(line::LineClock::now() + delay, pty, stop);
        }
        if (waited == Waited::kMastersLeft) {
          // The master that asked is gone, and the requests it left behind
          // with it.
          pending.clear();
          break;
        }
        // Noise in the same write as the reply: it is on the line before the
        // master can read the reply, so the master's flush before its next
        // request always finds it, however late this thread runs.
        Frame bytes = reply.bytes;
        bytes.insert(bytes.end(), reply.noise.begin(), reply.noise.end());
        if (!write_all(fd, bytes)) return false;
      }
      // Bytes after this request are a later frame.
      first_byte = last_byte = line::LineClock::now();
    }
  }
  return true;
}

}  // namespace sim
