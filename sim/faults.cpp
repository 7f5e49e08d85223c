#include "sim/faults.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

struct KindInfo {
  FaultKind kind;
  const char* name;
  const char* param;  // the key of the kind's value, or null
  int default_value;
  int max_value;
  bool writes_only;
  const char* help;
};

constexpr KindInfo kKinds[kFaultKindCount] = {
    {FaultKind::kNoReply, "timeout", nullptr, 0, 0, false, "no reply"},
    {FaultKind::kBadCrc, "crc", nullptr, 0, 0, false, "reply with a corrupted CRC"},
    {FaultKind::kException, "exception", "code", 4, 255, false, "exception reply with code= (default 4)"},
    {FaultKind::kWrongSlave, "wrong-slave", nullptr, 0, 0, false, "reply from another slave id"},
    {FaultKind::kTruncated, "truncate", nullptr, 0, 0, false, "reply cut off halfway"},
    {FaultKind::kWrongEcho, "wrong-echo", nullptr, 0, 0, true, "write echoed with another value or count"},
    {FaultKind::kDelay, "delay", "ms", 200, 60000, false, "reply delayed by ms= (default 200)"},
    {FaultKind::kGarbage, "garbage", "bytes", 4, 64, false, "bytes= stray bytes ahead of the reply (default 4)"},
    {FaultKind::kNoise, "noise", "bytes", 4, 64, false, "bytes= stray bytes after the reply (default 4)"},
    {FaultKind::kGone, "gone", "requests", 11, 100000, false,
     "meter silent for requests= consecutive requests from the one struck (default 11), then back"},
    {FaultKind::kEchoRegister, "echo-register", nullptr, 0, 0, true, "write echoed naming the next register"},
};

constexpr bool kinds_in_enum_order() {
  for (std::size_t i = 0; i < kFaultKindCount; ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(kinds_in_enum_order(), "kKinds is indexed by FaultKind");

const KindInfo& info(FaultKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

bool parse_int(const std::string& text, int min, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

std::optional<FaultSwitch> fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

const char* fault_name(FaultKind kind) {
  return info(kind).name;
}

std::string fault_help() {
  std::ostringstream text;
  text << "kind[:key=value,...]; keys: every=N, block=REG, slave=ID, times=N and the kind's own\n";
  for (const KindInfo& k : kKinds) text << "  " << k.name << ": " << k.help << "\n";
  return text.str();
}

std::optional<FaultSwitch> parse_fault(const std::string& arg, std::string* error) {
  const std::size_t colon = arg.find(':');
  const std::string name = arg.substr(0, colon);
  const KindInfo* kind = nullptr;
  for (const KindInfo& k : kKinds) {
    if (name == k.name) kind = &k;
  }
  if (!kind) return fail(error, "unknown fault '" + name + "'");

  FaultSwitch sw;
  sw.kind = kind->kind;
  sw.value = kind->default_value;
  if (colon == std::string::npos) return sw;

  std::istringstream params(arg.substr(colon + 1));
  std::string param;
  while (std::getline(params, param, ',')) {
    const std::size_t eq = param.find('=');
    const std::string key = param.substr(0, eq);
    const std::string text = eq == std::string::npos ? std::string() : param.substr(eq + 1);
    bool ok = false;
    if (key == "every") {
      ok = parse_int(text, 1, &sw.every);
    } else if (key == "block") {
      ok = parse_int(text, 0, &sw.block) && sw.block <= 0xFFFF;
    } else if (key == "slave") {
      ok = parse_int(text, 1, &sw.slave) && sw.slave <= 247;
    } else if (key == "times") {
      ok = parse_int(text, 0, &sw.times);
    } else if (kind->param && key == kind->param) {
      ok = parse_int(text, 1, &sw.value) && sw.value <= kind->max_value;
    } else {
      return fail(error, "fault '" + name + "' has no parameter '" + key + "'");
    }
    if (!ok) return fail(error, "fault '" + name + "': bad value in '" + param + "'");
  }
  return sw;
}

FaultPlan::FaultPlan(const std::vector<FaultSwitch>& switches) {
  for (const FaultSwitch& sw : switches) armed_.push_back({sw});
}

FaultEffects FaultPlan::on_request(int slave, int function, int first_register) {
  FaultEffects effects;
  if (gone_for_ > 0) {
    --gone_for_;
    effects.no_reply = true;
    return effects;
  }
  const bool write = function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
  for (Armed& a : armed_) {
    const FaultSwitch& sw = a.sw;
    if (sw.slave != 0 && sw.slave != slave) continue;
    if (sw.block >= 0 && sw.block != first_register) continue;
    if (info(sw.kind).writes_only && !write) continue;
    if (sw.times > 0 && a.struck >= sw.times) continue;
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
        gone_for_ = std::max(gone_for_, sw.value - 1);
        break;
    }
  }
  return effects;
}

}  // namespace sim
