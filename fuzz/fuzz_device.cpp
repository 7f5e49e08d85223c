#include "fuzz/fuzz_device.h"

#include <cstdio>
#include <cstdlib>

#include "adw300/control_codes.h"
#include "adw300/polling_cycle.h"
#include "tests/support/quiet_host.h"
#include "tests/support/settable_clock.h"

namespace {

bool known_step(int step) {
  return step == 0 || find_poll_step(step) != nullptr || step == CMD_WRITE_REGISTER || step == CMD_WRITE_REGISTERS ||
         step == CMD_SIGNAL_310 || step == CMD_SIGNAL_320;
}

}  // namespace

void fuzz_fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

void silence_stdout() {
  static const QuietStdout quiet;
}

void FuzzHost::on_init_setting(const Json::Value& /*settings*/) {
  calls.emplace_back("InitSetting");
}

FuzzBench::FuzzBench() {
  // Every input starts at the same time, so that a run can be repeated.
  settable_clock::set(settable_clock::start_time());
  host.attach(device);
  host.io_control_result = kBaseResult;
}

void check_state(FuzzBench& bench) {
  const FuzzDevice& d = bench.device;
  HostRecorder& host = bench.host;
  const int32_t write_result = d.write_result_;
  FUZZ_CHECK(write_result == kWriteNone || write_result == kWriteMatched || write_result == kWriteMismatched);
  FUZZ_CHECK(known_step(d.step_));

  FUZZ_CHECK(host.sent.size() == host.history.size() && host.sent.size() == host.batch_sizes.size());
  for (std::size_t i = 0; i < host.sent.size(); ++i) {
    const HostRecorder::SendSP& sent = host.sent[i];
    FUZZ_CHECK(sent.data_id == kAdw300DataId && !sent.flag);
    FUZZ_CHECK(sent.bytes.size() == sizeof(AcrelADW300_Data_t));
    FUZZ_CHECK(host.history[i] == sent.bytes);
    FUZZ_CHECK(host.batch_sizes[i] == 0);
  }
  bench.records_checked += host.sent.size();
  FUZZ_CHECK(d.data_ready_ == (bench.records_checked > 0));
  FUZZ_CHECK(d.status_ == (d.data_ready_ ? 1 : 0));
  FUZZ_CHECK(d.rule_values_.empty() && !d.alarm_flag_);
  FUZZ_CHECK(d.json_.isNull() || (d.data_ready_ && d.json_.isObject() && d.json_.size() == 55));

  // Everything recorded is checked now: the lists start empty for the next
  // operation (which compares their sizes before and after), instead of
  // growing, and being copied as they grow, over a whole script.
  host.clear();
}
