// One meter on the line: its device from the plug-in, the request that the
// device has asked its master to send, and the errors seen on its behalf.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include <json/value.h>

#include "host/sp_modbus.h"
#include "host/standin.h"
#include "runner/line_errors.h"
#include "runner/options.h"
#include "runner/rtu_line.h"

namespace runner {

class Meter : private ModbusTransport {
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

  // A register write and its echo; returns the result the device reports.
  int32_t write(RtuLine& line, const WriteRequest& write, std::ostream& err);

  // The device's JSON view (code 801).
  std::string view();

  int slave() const { return slave_; }
  const ErrorCounts& errors() const { return errors_; }
  int rounds_completed() const { return rounds_completed_; }
  int rounds_abandoned() const { return rounds_abandoned_; }

 private:
  void submit(const ModbusRequest& request) override { pending_ = request; }

  // Sends what the device asks for until it ends the sequence
  // (process_payload returns 0) or asks for nothing more; false on a failure.
  bool run_sequence(RtuLine& line, std::ostream& err);

  std::unique_ptr<SMDSPDevice> device_;
  SPModbus* modbus_;
  int slave_;
  std::optional<ModbusRequest> pending_;
  ErrorCounts errors_;
  int rounds_completed_ = 0;
  int rounds_abandoned_ = 0;
};

// "registers 30-53 (read)", "register 14 (write)".
std::string describe_block(const ModbusRequest& request);

}  // namespace runner
