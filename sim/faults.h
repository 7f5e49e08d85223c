// Named fault switches of the simulated meter, for the runner's command line
// and for tests. Written as text: "kind[:key=value,...]".
//
// Line faults corrupt replies: a switch strikes on every Nth request that its
// filters let through (a register block, a slave id, writes only for
// wrong-echo), at most `times` times: "crc:every=3", "timeout:block=30",
// "delay:ms=300,slave=2", "exception:code=2,times=1",
// "gone:block=30,requests=3".
//
// Power-quality scenarios change what the meter measures (changing values
// only, not --static): a sag or swell on one phase, a lost phase, voltage or
// current unbalance, a falling power factor, an off frequency, a hot meter.
// The model applies them to its readings, so the registers stay consistent
// with each other. A scenario counts the requests to its meters: it lets
// after= of them by, then holds for= of them (0: for good), growing to full
// strength over its first ramp= of them: "sag:phase=b,pct=20,after=22,for=33",
// "low-pf:pf=60,ramp=44", "phase-loss:phase=c,slave=2". A round is 11
// requests.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/power_quality.h"

namespace sim {

enum class FaultKind {
  kNoReply,       // "timeout": the request goes unanswered
  kBadCrc,        // "crc": the reply's CRC is corrupted
  kException,     // "exception": an exception reply (code=, default 4: server failure)
  kWrongSlave,    // "wrong-slave": the reply carries another slave id
  kTruncated,     // "truncate": the reply stops halfway
  kWrongEcho,     // "wrong-echo": a write is echoed with another value (06) or count (16)
  kDelay,         // "delay": the reply is sent late (ms=, default 200)
  kGarbage,       // "garbage": stray bytes go out ahead of the reply (bytes=, default 4)
  kNoise,         // "noise": stray bytes follow the reply, before the next request (bytes=, default 4)
  kGone,          // "gone": the meter falls silent for requests= consecutive requests (default 11), then is back
  kEchoRegister,  // "echo-register": a write is echoed naming the next register
  // Power-quality scenarios.
  kSag,               // "sag": a phase's voltage falls by pct= percent (default 15)
  kSwell,             // "swell": a phase's voltage rises by pct= percent (default 15)
  kPhaseLoss,         // "phase-loss": a phase is lost: no voltage, no current, no power
  kUnbalance,         // "unbalance": a phase's voltage pct= percent above the mean, the others half that below
  kCurrentUnbalance,  // "current-unbalance": the same for the currents (default 30)
  kLowPowerFactor,    // "low-pf": the power factor falls to pf= hundredths (default 70) on a phase or all
  kFrequency,         // "frequency": the frequency off by pct= percent (default 2; negative: below)
  kOverTemperature,   // "over-temp": the meter's temperature at c= degrees Celsius (default 80)
};

constexpr std::size_t kFaultKindCount = 19;

// Whether a kind is a power-quality scenario rather than a line fault.
bool is_quality_scenario(FaultKind kind);

struct FaultSwitch {
  FaultKind kind = FaultKind::kNoReply;
  int every = 1;   // strike on every Nth request let through
  int block = -1;  // only requests whose first register is this; -1: any
  int slave = 0;   // only requests to this slave id; 0: any
  int times = 0;   // strike at most this often; 0: no limit
  int value = 0;   // the kind's parameter (ms, code, bytes, requests, pct, pf, c)
  // Power-quality scenarios: the phase (0-2 for a to c; -1: all), the
  // requests let by first, the requests it holds for (0: for good), and
  // those it takes to reach full strength (0: at once).
  int phase = -1;
  int after = 0;
  int duration = 0;
  int ramp = 0;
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
  // What the scenarios in force do to the meter's readings.
  QualityConditions quality;
};

// The switches in force and their counters.
class FaultPlan {
 public:
  explicit FaultPlan(const std::vector<FaultSwitch>& switches = {});

  // Counts one request against every switch; returns the effects of those
  // that strike and of the scenarios in force. While the meter is gone, a
  // request meets silence and no switch sees it.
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
