/*
 * Parses fault switches of the form "kind[:key=value,...]" into FaultSwitch values using the
 * kKinds table, and FaultPlan turns them into FaultEffects for each request. Line faults are
 * filtered by slave, first register, writes only, a strike limit and every-nth, then set reply
 * effects such as no reply, bad CRC or added delay. Power-quality scenarios count requests to
 * their meters and, inside their after/for window, add conditions scaled by a ramping weight. A
 * "gone" strike silences the following requests before any switch is looked at.
 */
#include "sim/faults.h"

#include <modbus.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

// Which keys a kind takes besides its own: line faults filter and count the
// requests they strike; scenarios hold for a stretch of requests.
enum class Scope {
  kLine,        // every=, block=, slave=, times=
  kWritesOnly,  // the same, striking writes only
  kQuality,     // slave=, after=, for=, ramp=
  kPhase,       // the same and phase=
};

// One row per kind: its name, its own value's key, default and allowed range, its scope, its
// default phase and its help text.
struct KindInfo {
  FaultKind kind;
  const char* name;
  const char* param;  // the key of the kind's value, or null
  int default_value;
  int min_value;
  int max_value;
  Scope scope;
  int default_phase;  // phase= when not given (-1: all)
  const char* help;
};

// Rows must follow FaultKind's order, since info() indexes this array by the enum value.
constexpr KindInfo kKinds[kFaultKindCount] = {
    {FaultKind::kNoReply, "timeout", nullptr, 0, 0, 0, Scope::kLine, -1, "no reply"},
    {FaultKind::kBadCrc, "crc", nullptr, 0, 0, 0, Scope::kLine, -1, "reply with a corrupted CRC"},
    {FaultKind::kException, "exception", "code", 4, 1, 255, Scope::kLine, -1, "exception reply with code= (default 4)"},
    {FaultKind::kWrongSlave, "wrong-slave", nullptr, 0, 0, 0, Scope::kLine, -1, "reply from another slave id"},
    {FaultKind::kTruncated, "truncate", nullptr, 0, 0, 0, Scope::kLine, -1, "reply cut off halfway"},
    {FaultKind::kWrongEcho, "wrong-echo", nullptr, 0, 0, 0, Scope::kWritesOnly, -1,
     "write echoed with another value or count"},
    {FaultKind::kDelay, "delay", "ms", 200, 1, 60000, Scope::kLine, -1, "reply delayed by ms= (default 200)"},
    {FaultKind::kGarbage, "garbage", "bytes", 4, 1, 64, Scope::kLine, -1,
     "bytes= stray bytes ahead of the reply (default 4)"},
    {FaultKind::kNoise, "noise", "bytes", 4, 1, 64, Scope::kLine, -1, "bytes= stray bytes after the reply (default 4)"},
    {FaultKind::kGone, "gone", "requests", 11, 1, 100000, Scope::kLine, -1,
     "meter silent for requests= consecutive requests from the one struck (default 11), then back"},
    {FaultKind::kEchoRegister, "echo-register", nullptr, 0, 0, 0, Scope::kWritesOnly, -1,
     "write echoed naming the next register"},
    {FaultKind::kSag, "sag", "pct", 15, 1, 100, Scope::kPhase, 0,
     "phase= voltage (default a) falls by pct= percent (default 15)"},
    {FaultKind::kSwell, "swell", "pct", 15, 1, 100, Scope::kPhase, 0,
     "phase= voltage (default a) rises by pct= percent (default 15)"},
    {FaultKind::kPhaseLoss, "phase-loss", nullptr, 0, 0, 0, Scope::kPhase, 0,
     "phase= (default a) lost: 0 V, 0 A, no power; its counters stand still (ramp= does not apply)"},
    {FaultKind::kUnbalance, "unbalance", "pct", 4, 1, 50, Scope::kPhase, 0,
     "voltage unbalance: phase= (default a) pct= percent above the mean (default 4), the others half that below"},
    {FaultKind::kCurrentUnbalance, "current-unbalance", "pct", 30, 1, 100, Scope::kPhase, 0,
     "current unbalance: phase= (default a) draws pct= percent more (default 30), the others half that less"},
    {FaultKind::kLowPowerFactor, "low-pf", "pf", 70, 1, 99, Scope::kPhase, -1,
     "power factor falls to pf= hundredths (default 70: 0.70) on phase= or on all; same current, less power"},
    {FaultKind::kFrequency, "frequency", "pct", 2, -20, 20, Scope::kQuality, -1,
     "frequency off by pct= percent (default 2: 51 Hz; negative: below)"},
    {FaultKind::kOverTemperature, "over-temp", "c", 80, -40, 150, Scope::kQuality, -1,
     "meter temperature at c= degrees Celsius (default 80)"},
};

constexpr bool kinds_in_enum_order() {
  for (std::size_t i = 0; i < kFaultKindCount; ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(kinds_in_enum_order(), "kKinds is indexed by FaultKind");

// Valid for every kind because the static_assert pins the table's order.
const KindInfo& info(FaultKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// The whole text must be a decimal integer within [min, max]: "12x" fails, "-3" fails when min is
// 0, and errno catches a value too large for long.
bool parse_int(const std::string& text, int min, int* out, int max = INT_MAX) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  *out = static_cast<int>(value);
  return true;
}

// Returns nullopt so a parse failure can be returned in one line; error may be null.
std::optional<FaultSwitch> fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

bool is_quality(const KindInfo& kind) {
  return kind.scope == Scope::kQuality || kind.scope == Scope::kPhase;
}

// "a", "b" or "c" (either case) as 0 to 2.
bool parse_phase(const std::string& text, int* out) {
  // Only one letter, in either case: "B" gives 1; letters at or past kPhases are rejected.
  if (text.size() != 1) return false;
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (letter < 'a' || letter >= 'a' + kPhases) return false;
  *out = letter - 'a';
  return true;
}

// The phases a scenario acts on.
bool acts_on(const FaultSwitch& sw, int phase) {
  return sw.phase < 0 || sw.phase == phase;
}

// Adds a scenario in force to the conditions, at `weight` (0 to 1) of its
// strength.
void add_scenario(const FaultSwitch& sw, double weight, QualityConditions& q) {
  // share = weight × value / 100: a sag of 15 at weight 0.5 gives 0.075, so the named phase's
  // voltage factor is multiplied by 0.925.
  const double share = weight * sw.value / 100.0;
  for (int p = 0; p < kPhases; ++p) {
    const bool named = acts_on(sw, p);
    switch (sw.kind) {
      case FaultKind::kSag:
        if (named) q.voltage_factor[p] *= 1.0 - share;
        break;
      case FaultKind::kSwell:
        if (named) q.voltage_factor[p] *= 1.0 + share;
        break;
      case FaultKind::kPhaseLoss:
        if (named) q.lost[p] = true;
        break;
      // With pct 4 at full weight the factors become 1.04, 0.98 and 0.98.
      case FaultKind::kUnbalance:
        // The mean stays where it was; the named phase deviates most.
        q.voltage_factor[p] *= named ? 1.0 + share : 1.0 - share / 2.0;
        break;
      case FaultKind::kCurrentUnbalance:
        q.current_factor[p] *= named ? 1.0 + share : 1.0 - share / 2.0;
        break;
      case FaultKind::kLowPowerFactor:
        // A later power-factor scenario on the same phase replaces this Blend rather than
        // combining with it.
        if (named) q.power_factor[p] = Blend{sw.value / 100.0, weight};
        break;
      default:
        break;
    }
  }
  // Frequency and temperature apply once per scenario, outside the phase loop; pct -2 multiplies
  // the frequency by 0.98.
  if (sw.kind == FaultKind::kFrequency) q.frequency_factor *= 1.0 + share;
  if (sw.kind == FaultKind::kOverTemperature) q.temperature_c = Blend{static_cast<double>(sw.value), weight};
}

}  // namespace

bool is_quality_scenario(FaultKind kind) {
  return is_quality(info(kind));
}

const char* fault_name(FaultKind kind) {
  return info(kind).name;
}

std::string fault_help() {
  // The help lists line faults and quality scenarios in two groups, split by is_quality.
  std::ostringstream text;
  text << "kind[:key=value,...]\n"
       << "line faults take every=N, block=REG, slave=ID, times=N and their own key:\n";
  for (const KindInfo& k : kKinds) {
    if (!is_quality(k)) text << "  " << k.name << ": " << k.help << "\n";
  }
  text << "power-quality scenarios (changing values only) take slave=ID, after=N (requests let by first),\n"
       << "for=N (requests they hold for; 0: for good), ramp=N (requests to full strength), phase=a|b|c\n"
       << "where they name a phase, and their own key; a round is 11 requests:\n";
  for (const KindInfo& k : kKinds) {
    if (is_quality(k)) text << "  " << k.name << ": " << k.help << "\n";
  }
  return text.str();
}

std::optional<FaultSwitch> parse_fault(const std::string& arg, std::string* error) {
  // Without a colon, substr takes the whole argument as the name.
  const std::size_t colon = arg.find(':');
  const std::string name = arg.substr(0, colon);
  const KindInfo* kind = nullptr;
  // The names in kKinds are distinct, so at most one row matches.
  for (const KindInfo& k : kKinds) {
    if (name == k.name) kind = &k;
  }
  if (!kind) return fail(error, "unknown fault '" + name + "'");

  FaultSwitch sw;
  sw.kind = kind->kind;
  sw.value = kind->default_value;
  sw.phase = kind->default_phase;
  // Without parameters the switch keeps the kind's default value and phase.
  if (colon == std::string::npos) return sw;

  std::istringstream params(arg.substr(colon + 1));
  std::string param;
  const bool quality = is_quality(*kind);
  // A key without '=' gets empty text, which every value parser rejects.
  while (std::getline(params, param, ',')) {
    const std::size_t eq = param.find('=');
    const std::string key = param.substr(0, eq);
    const std::string text = eq == std::string::npos ? std::string() : param.substr(eq + 1);
    bool ok = false;
    // slave= is accepted by every kind, limited to 1 to 247.
    if (key == "slave") {
      ok = parse_int(text, 1, &sw.slave, 247);
    } else if (!quality && key == "every") {
      ok = parse_int(text, 1, &sw.every);
    } else if (!quality && key == "block") {
      ok = parse_int(text, 0, &sw.block, 0xFFFF);
    } else if (!quality && key == "times") {
      ok = parse_int(text, 0, &sw.times);
    } else if (quality && key == "after") {
      ok = parse_int(text, 0, &sw.after);
    } else if (quality && key == "for") {
      ok = parse_int(text, 0, &sw.duration);
    } else if (quality && key == "ramp") {
      ok = parse_int(text, 0, &sw.ramp);
    } else if (kind->scope == Scope::kPhase && key == "phase") {
      ok = parse_phase(text, &sw.phase);
    } else if (kind->param && key == kind->param) {
      ok = parse_int(text, kind->min_value, &sw.value, kind->max_value);
    } else {
      // An unknown key rejects the whole switch.
      return fail(error, "fault '" + name + "' has no parameter '" + key + "'");
    }
    if (!ok) return fail(error, "fault '" + name + "': bad value in '" + param + "'");
  }
  return sw;
}

FaultPlan::FaultPlan(const std::vector<FaultSwitch>& switches) {
  // Each switch is armed with its own request and strike counters.
  for (const FaultSwitch& sw : switches) armed_.push_back({sw});
}

FaultEffects FaultPlan::on_request(int slave, int function, int first_register) {
  FaultEffects effects;
  // While gone, every request is silent and no switch sees it, so their counters do not advance.
  if (gone_for_ > 0) {
    --gone_for_;
    effects.no_reply = true;
    return effects;
  }
  const bool write = function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
  for (Armed& a : armed_) {
    const FaultSwitch& sw = a.sw;
    // Slave 0 matches any slave.
    if (sw.slave != 0 && sw.slave != slave) continue;
    if (is_quality_scenario(sw.kind)) {
      // The nth request to the scenario's meters.
      const int n = ++a.seen;
      if (n <= sw.after || (sw.duration > 0 && n > sw.after + sw.duration)) continue;
      ++a.struck;
      ++strikes_[static_cast<std::size_t>(sw.kind)];
      // With ramp=4 and after=0, request 1 weighs 0.25 and request 4 reaches full strength.
      const double weight = sw.ramp > 0 ? std::min(1.0, static_cast<double>(n - sw.after) / sw.ramp) : 1.0;
      add_scenario(sw, weight, effects.quality);
      continue;
    }
    // A negative block matches any first register.
    if (sw.block >= 0 && sw.block != first_register) continue;
    if (info(sw.kind).scope == Scope::kWritesOnly && !write) continue;
    // times 0 means no limit on strikes.
    if (sw.times > 0 && a.struck >= sw.times) continue;
    // Only requests that passed the filters are counted, so every=3 strikes the 3rd, 6th and so on
    // of those.
    if (++a.seen % sw.every != 0) continue;
    ++a.struck;
    ++strikes_[static_cast<std::size_t>(sw.kind)];
    switch (sw.kind) {
      case FaultKind::kNoReply:
        effects.no_reply = true;
        break;
      case FaultKind::kBadCrc:
        effects.bad_crc = true;
        break;
      case FaultKind::kException:
        effects.exception_code = sw.value;
        break;
      case FaultKind::kWrongSlave:
        effects.wrong_slave = true;
        break;
      case FaultKind::kTruncated:
        effects.truncated = true;
        break;
      case FaultKind::kWrongEcho:
        effects.wrong_echo = true;
        break;
      case FaultKind::kEchoRegister:
        effects.echo_register = true;
        break;
      case FaultKind::kDelay:
        // Delays and stray bytes from several switches add up.
        effects.delay_ms += sw.value;
        break;
      case FaultKind::kGarbage:
        effects.garbage_bytes += sw.value;
        break;
      case FaultKind::kNoise:
        effects.noise_bytes += sw.value;
        break;
      case FaultKind::kGone:
        // This request is the first of the silent ones.
        effects.no_reply = true;
        // requests=11 silences this request and the next 10; max keeps the longer of two
        // overlapping silences.
        gone_for_ = std::max(gone_for_, sw.value - 1);
        break;
      default:  // the scenarios, handled above
        break;
    }
  }
  return effects;
}

}  // namespace sim
