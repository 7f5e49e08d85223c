// One meter on the line: its device from the plug-in, the request that the
// device has asked its master to send, and the errors seen on its behalf.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include <json/value.h>

#include "host/round_driver.h"
#include "host/sp_modbus.h"
#include "host/standin.h"
#include "runner/line_errors.h"
#include "runner/meter_tag.h"
#include "runner/options.h"
#include "runner/rtu_line.h"

namespace runner {

// Why a round was abandoned: the first failed request.
struct RoundFailure {
  LineError error = LineError::kNone;
  int first_register = 0;
  int last_register = 0;
};

// What became of a write: the result the device reports (1 its echo check
// matched, 3 it differed, -1 none) and the line's verdict on the echo
// (kEchoMismatch when it named another register or count).
struct WriteOutcome {
  int32_t result = -1;
  LineError line_error = LineError::kNone;
  bool matched() const;
};

class Meter {
 public:
  // `observer` sees what the device asks of the host (may be null).
  Meter(std::unique_ptr<SMDSPDevice> device, int slave, HostObserver* observer);
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Init with the slave id as the device id, then InitSetting.
  void init(const Json::Value& settings);

  // One polling round: RefreshStatus, then every request the device makes
  // goes on the line and its reply to process_payload, until process_payload
  // ends the round (true). A failed request abandons the round (false); it
  // is reported on `err` and counted, and the next round starts afresh.
  bool poll_round(RtuLine& line, std::ostream& err);

  // A register write and its echo.
  WriteOutcome write(RtuLine& line, const WriteRequest& write, std::ostream& err);

  // The device's JSON view (code 801).
  std::string view();

  int slave() const { return slave_; }
  // The meter's name from the site file; "" when it has none.
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  // The line the meter is on; `named` puts it into the messages and tables
  // (a runner of several lines), which otherwise say "slave 3".
  void set_line(std::string line, bool named);
  const std::string& line() const { return line_; }
  // "slave 3", "slave 3 (incomer)", with several lines "line panel-a, slave 3".
  std::string label() const { return tag().label(); }
  // Who the meter is, for outputs on other threads.
  MeterTag tag() const { return {line_, slave_, name_, line_named_}; }
  // The first failure of the latest abandoned round.
  const RoundFailure& last_failure() const { return last_failure_; }
  // The words of the latest round as the meter sent them, by register.
  const std::map<int, uint16_t>& round_words() const { return round_words_; }
  const ErrorCounts& errors() const { return errors_; }
  int rounds_completed() const { return rounds_completed_; }
  int rounds_abandoned() const { return rounds_abandoned_; }

 private:
  // Each request on the line, a read's words kept by register; a failure is
  // counted, kept as the last one and reported on `err`.
  standin::RoundDriver::Responder over(RtuLine& line, std::ostream& err);
  // Reports a sequence that did not come to an end; true when it completed.
  bool ended(standin::RoundDriver::End end, std::ostream& err) const;

  std::unique_ptr<SMDSPDevice> device_;
  SPModbus* modbus_;
  int slave_;
  std::string name_;
  std::string line_;
  bool line_named_ = false;
  standin::RoundDriver driver_;
  RoundFailure last_failure_;
  std::map<int, uint16_t> round_words_;
  ErrorCounts errors_;
  int rounds_completed_ = 0;
  int rounds_abandoned_ = 0;
};

// "registers 30-53 (read)", "register 14 (write)".
std::string describe_block(const ModbusRequest& request);

}  // namespace runner
