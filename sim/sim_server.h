// The simulated ADW300 meter as a Modbus RTU server: one register table per
// slave id it answers for (holding registers 0 to 99), either fixed
// (--static) or changing like a loaded line, and the fault switches that
// corrupt its replies on demand.
#pragma once

#include <modbus.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/faults.h"
#include "sim/meter_model.h"
#include "sim/meter_registers.h"
#include "sim/pty.h"
#include "sim/reply_builder.h"
#include "sim/reply_pacer.h"

namespace sim {

struct SimConfig {
  std::vector<int> slaves{1};
  bool static_values = false;
  std::vector<FaultSwitch> faults;
  // Replies at the line's rate (a pseudo-terminal has none of its own);
  // empty: each reply goes out as soon as it is built.
  std::optional<line::PaceSettings> pace;
  // The meter's own line settings: a request that arrives while the
  // terminal is set otherwise is noise to it and goes unanswered. Empty:
  // it answers whatever the terminal is set to.
  std::optional<line::SerialLine> listen;
};

class SimServer {
 public:
  explicit SimServer(const SimConfig& config);
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Answers the requests that arrive on `fd` until `stop` is set (looked at
  // every few tens of milliseconds). Returns false if the line failed.
  bool serve(int fd, const std::atomic<bool>& stop);
  // The same on a pseudo-terminal, where masters come and go: when every
  // master has closed the terminal, the exchange in progress (a reply being
  // paced or delayed, a request half read, requests not yet answered) ends
  // with them, and the next master starts on a quiet line.
  bool serve(PtyPair& pty, const std::atomic<bool>& stop);

  // Replaces the fault switches (and their counters). Safe while serving.
  void set_faults(const std::vector<FaultSwitch>& faults);
  int fault_strikes(FaultKind kind) const;

  // The register as the meter holds it now (writes included).
  uint16_t holding_register(int slave, int reg) const;
  // Requests answered or deliberately left unanswered, all slaves.
  int requests() const;
  // Reads of the line that came while the terminal was set otherwise than
  // the meter: noise to it.
  int misheard() const;
  // How often every master had closed the terminal (serve(PtyPair&) only):
  // each time, the exchange in progress ended with them.
  int master_departures() const;

 private:
  struct MappingFree {
    void operator()(modbus_mapping_t* m) const { modbus_mapping_free(m); }
  };
  struct Meter {
    std::unique_ptr<modbus_mapping_t, MappingFree> mapping;
    MeterModel model;
  };

  // The bytes to send for one request (empty: stay silent), how late, and
  // stray bytes to send after them.
  struct Answer {
    Frame bytes;
    int delay_ms = 0;
    Frame noise;
  };
  Answer answer(const Frame& request);

  bool serve_line(int fd, PtyPair* pty, const std::atomic<bool>& stop);
  // Reads the masters' comings and goings; true when all had gone, and what
  // they left in transit dropped. `answering`: a reply was being prepared.
  bool masters_left(PtyPair* pty, bool answering);
  enum class Waited { kDue, kStopped, kMastersLeft };
  // Until a reply is due, unless a stop comes first or the masters go.
  Waited wait_for_reply(line::LineClock::time_point deadline, PtyPair* pty, const std::atomic<bool>& stop);

  bool static_values_;
  std::optional<ReplyPacer> pacer_;
  std::optional<line::SerialLine> listen_;
  mutable std::mutex mutex_;
  std::map<int, Meter> meters_;
  FaultPlan faults_;
  ReplyBuilder builder_;
  int requests_ = 0;
  int misheard_ = 0;
  int master_departures_ = 0;
};

}  // namespace sim
