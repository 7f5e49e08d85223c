// Named fault switches of the simulated meter, for the runner's command line
// and for tests. A switch strikes on every Nth request that its filters let
// through (a register block, a slave id, writes only for wrong-echo), at most
// `times` times. Written as text: "kind[:key=value,...]", e.g. "crc:every=3",
// "timeout:block=30", "delay:ms=300,slave=2", "exception:code=2,times=1",
// "gone:block=30,requests=3".
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind {
  kNoReply,     // "timeout": the request goes unanswered
  kBadCrc,      // "crc": the reply's CRC is corrupted
  kException,   // "exception": an exception reply (code=, default 4: server failure)
  kWrongSlave,  // "wrong-slave": the reply carries another slave id
  kTruncated,   // "truncate": the reply stops halfway
  kWrongEcho,   // "wrong-echo": a write is echoed with another value (06) or count (16)
  kDelay,       // "delay": the reply is sent late (ms=, default 200)
  kGarbage,     // "garbage": stray bytes go out ahead of the reply (bytes=, default 4)
  kNoise,       // "noise": stray bytes follow the reply, before the next request (bytes=, default 4)
  kGone,        // "gone": the meter falls silent for requests= consecutive requests (default 11), then is back
  kEchoRegister,  // "echo-register": a write is echoed naming the next register
};

constexpr std::size_t kFaultKindCount = 11;

struct FaultSwitch {
  FaultKind kind = FaultKind::kNoReply;
  int every = 1;   // strike on every Nth request let through
  int block = -1;  // only requests whose first register is this; -1: any
  int slave = 0;   // only requests to this slave id; 0: any
  int times = 0;   // strike at most this often; 0: no limit
  int value = 0;   // the kind's parameter (ms, code, bytes, requests); 0: its default
};

// Parses "kind[:key=value,...]"; on failure returns nothing and says why.
std::optional<FaultSwitch> parse_fault(const std::string& arg, std::string* error = nullptr);

// The kind's name as written in a switch ("timeout", "crc", ...).
const char* fault_name(FaultKind kind);

// One line per kind, for --help.
std::string fault_help();

// What the switches that strike one request do to its reply.
struct FaultEffects {
  bool no_reply = false;
  bool bad_crc = false;
  int exception_code = 0;  // 0: none
  bool wrong_slave = false;
  bool truncated = false;
  bool wrong_echo = false;
  bool echo_register = false;
  int delay_ms = 0;
  int garbage_bytes = 0;  // ahead of the reply
  int noise_bytes = 0;    // after the reply
};

// The switches in force and their counters.
class FaultPlan {
 public:
  explicit FaultPlan(const std::vector<FaultSwitch>& switches = {});

  // Counts one request against every switch; returns the effects of those
  // that strike. While the meter is gone, a request meets silence and no
  // switch sees it.
  FaultEffects on_request(int slave, int function, int first_register);

  // How often switches of each kind have struck.
  int strikes(FaultKind kind) const { return strikes_[static_cast<std::size_t>(kind)]; }

 private:
  struct Armed {
    FaultSwitch sw;
    int seen = 0;
    int struck = 0;
  };
  std::vector<Armed> armed_;
  std::array<int, kFaultKindCount> strikes_{};
  int gone_for_ = 0;  // requests still to go unanswered
};

}  // namespace sim
