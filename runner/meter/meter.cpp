/*
 * Drives one meter. The plug-in's device must be a Modbus device; each request it asks its master
 * to send goes through a RoundDriver to the RtuLine. A RecordTap placed in front of the host
 * observer catches the record the device stores as history. poll_round and write both clear
 * last_failure_ before running the device's sequence. The responder built by over counts every
 * failed request in counts_, overwrites last_failure_ with it and logs it. counts_ only ever grows
 * across calls.
 */
#include "runner/meter/meter.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "adw300/control_codes.h"
#include "runner/core/log_line.h"
#include "runner/meter/device_control.h"

namespace runner {

namespace {

// Used only to name a write in messages: one value is a single-register write and more is a
// multiple write, so describe_block prints e.g. "register 14 (write)".
ModbusRequest as_request(const WriteRequest& write) {
  ModbusRequest request;
  request.function = write.multiple() ? ModbusRequest::kWriteMultiple : ModbusRequest::kWriteSingle;
  request.start = write.first_register;
  request.count = static_cast<int>(write.values.size());
  request.values = write.values;
  return request;
}

// The constructor calls this on device_.get() while initialising modbus_, which relies on device_
// being declared, and so initialised, before modbus_.
SPModbus& modbus_device(SMDSPDevice* device) {
  auto* modbus = dynamic_cast<SPModbus*>(device);
  if (!modbus) throw std::invalid_argument("the plug-in's device is not a Modbus device");
  return *modbus;
}

}  // namespace

// first 30 and last 53 give "30-53"; equal ends give just "14".
std::string RoundFailure::registers() const {
  return first_register == last_register ? std::to_string(first_register)
                                         : std::to_string(first_register) + "-" + std::to_string(last_register);
}

// Both must agree: the device's echo check passed and the line saw nothing wrong with the echo.
bool WriteOutcome::matched() const {
  return result == kWriteMatched && line_error == LineError::kNone;
}

std::string describe_block(const ModbusRequest& request) {
  // start 30, count 24 gives last 53 and "registers 30-53 (read)"; any function other than
  // kReadHolding is labelled a write.
  const int last = request.start + request.count - 1;
  std::string text = request.count > 1 ? "registers " + std::to_string(request.start) + "-" + std::to_string(last)
                                       : "register " + std::to_string(request.start);
  return text + (request.function == ModbusRequest::kReadHolding ? " (read)" : " (write)");
}

Meter::Meter(std::unique_ptr<SMDSPDevice> device, MeterIdentity identity, HostObserver* observer)
    : device_(std::move(device)),
      modbus_(&modbus_device(device_.get())),
      identity_(std::make_shared<const MeterIdentity>(std::move(identity))),
      tap_(observer),
      driver_(*modbus_) {
  // The device's requests are sent under this meter's slave id, and what it reports to the host
  // passes through tap_ first, which forwards it to the caller's observer.
  standin::set_slave(*modbus_, identity_->slave);
  standin::set_observer(*modbus_, &tap_);
}

void Meter::init(const Json::Value& settings) {
  device_->Init({}, static_cast<unsigned int>(identity_->slave), settings);
  device_->InitSetting(settings);
}

standin::RoundDriver::Responder Meter::over(RtuLine& line, std::ostream& err) {
  // The responder holds references to `line` and `err`; poll_round and write pass it straight to
  // driver_, so it never outlives their call.
  return [this, &line, &err](const ModbusRequest& request) -> std::optional<std::vector<uint16_t>> {
    LineReply reply = line.execute(identity_->slave, request);
    if (!reply.ok()) {
      counts_.errors.count(reply.error);
      // max(count, 1) keeps the range at least one register: start 14 with count 0 gives 14-14,
      // not 14-13.
      last_failure_ = {reply.error, request.start, request.start + std::max(request.count, 1) - 1, reply.exception};
      note(err, LogLevel::kWarning) << label() << ", " << describe_block(request) << ": " << error_words(reply.error)
                                    << " (" << reply.detail << ")" << std::endl;
      return std::nullopt;
    }
    return std::move(reply.words);
  };
}

// Only a runaway sequence is reported here, but every end other than kCompleted returns false.
bool Meter::ended(standin::RoundDriver::End end, std::ostream& err) const {
  if (end == standin::RoundDriver::End::kRunaway)
    note(err, LogLevel::kWarning) << label() << ": the device's sequence did not come to an end" << std::endl;
  return end == standin::RoundDriver::End::kCompleted;
}

bool Meter::poll_round(RtuLine& line, std::ostream& err) {
  // A completed round leaves last_failure_ at kNone, so last_failure() describes only the latest
  // round.
  last_failure_ = {};
  tap_.take();  // a record left from an earlier round belongs to none
  const bool done = ended(driver_.round(over(line, err)), err);
  // Exactly one of the two counters grows for each round.
  ++(done ? counts_.rounds_completed : counts_.rounds_abandoned);
  return done;
}

WriteOutcome Meter::write(RtuLine& line, const WriteRequest& write, std::ostream& err) {
  driver_.drop_pending();
  last_failure_ = {};
  WriteOutcome outcome;
  // A refused write returns the default outcome: result -1 and no line error.
  if (!start_write(*device_, write)) {
    note(err, LogLevel::kWarning) << label() << ", " << describe_block(as_request(write))
                                  << ": the device refused the write" << std::endl;
    return outcome;
  }
  // How the sequence ended only decides the warning; the outcome is taken from the device's own
  // write result and the line's last failure.
  ended(driver_.sequence(over(line, err)), err);
  outcome.result = last_write_result(*device_);
  // An echo naming another register never reached the device: the line
  // reported and counted it.
  outcome.line_error = last_failure_.error;
  outcome.exception = last_failure_.exception;
  // Mismatch is counted here as kEchoMismatch, on top of anything the line counted.
  if (outcome.result == kWriteMismatched) {
    counts_.errors.count(LineError::kEchoMismatch);
    note(err, LogLevel::kWarning) << label() << ", " << describe_block(as_request(write))
                                  << ": the meter's echo differs from what was written" << std::endl;
  }
  return outcome;
}

std::string Meter::view() {
  return fetch_view(*device_);
}

}  // namespace runner
