/*
 * Drives one meter's device over an RTU line. The constructor requires a Modbus device and gives
 * it its slave id and observer. poll_round and write each hand the driver a responder from over,
 * which sends every request the device makes on the line, keeps read words by register, and
 * records, counts and reports failures. poll_round tallies completed and abandoned rounds, and
 * write also reads back the device's verdict on the echo.
 */
#include "runner/meter.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "adw300/control_codes.h"
#include "runner/device_control.h"
#include "runner/log_line.h"

namespace runner {

namespace {

// Used here only to describe a write in messages.
ModbusRequest as_request(const WriteRequest& write) {
  ModbusRequest request;
  request.function = write.multiple() ? ModbusRequest::kWriteMultiple : ModbusRequest::kWriteSingle;
  request.start = write.first_register;
  request.count = static_cast<int>(write.values.size());
  request.values = write.values;
  return request;
}

std::string who(const Meter& meter) {
  return meter.label();
}

SPModbus& modbus_device(SMDSPDevice* device) {
  auto* modbus = dynamic_cast<SPModbus*>(device);
  // Thrown from the constructor before the driver is built, so a Meter never holds a device that
  // is not a Modbus device.
  if (!modbus) throw std::invalid_argument("the plug-in's device is not a Modbus device");
  return *modbus;
}

}  // namespace

bool WriteOutcome::matched() const {
  return result == kWriteMatched && line_error == LineError::kNone;
}

std::string describe_block(const ModbusRequest& request) {
  // Start 30 with count 24 gives last 53, "registers 30-53"; any function other than a
  // holding-register read is described as a write.
  const int last = request.start + request.count - 1;
  std::string text = request.count > 1 ? "registers " + std::to_string(request.start) + "-" + std::to_string(last)
                                       : "register " + std::to_string(request.start);
  return text + (request.function == ModbusRequest::kReadHolding ? " (read)" : " (write)");
}

Meter::Meter(std::unique_ptr<SMDSPDevice> device, int slave, HostObserver* observer)
    : device_(std::move(device)), modbus_(&modbus_device(device_.get())), slave_(slave), driver_(*modbus_) {
  standin::set_slave(*modbus_, slave_);
  standin::set_observer(*modbus_, observer);
}

void Meter::set_line(std::string line, bool named) {
  line_ = std::move(line);
  line_named_ = named;
}

void Meter::init(const Json::Value& settings) {
  device_->Init({}, static_cast<unsigned int>(slave_), settings);
  device_->InitSetting(settings);
}

standin::RoundDriver::Responder Meter::over(RtuLine& line, std::ostream& err) {
  // The responder holds `this`, the line and the stream by reference, so it must not outlive any
  // of them.
  return [this, &line, &err](const ModbusRequest& request) -> std::optional<std::vector<uint16_t>> {
    LineReply reply = line.execute(slave_, request);
    if (!reply.ok()) {
      errors_.count(reply.error);
      // A count of 0 still gives a one-register range: start 14 with count 0 gives 14-14.
      last_failure_ = {reply.error, request.start, request.start + std::max(request.count, 1) - 1};
      note(err) << who(*this) << ", " << describe_block(request) << ": " << error_words(reply.error) << " ("
                << reply.detail << ")" << std::endl;
      return std::nullopt;
    }
    if (request.function == ModbusRequest::kReadHolding) {
      // Only reads fill round_words_; a register read twice in one round keeps the later word.
      for (std::size_t i = 0; i < reply.words.size(); ++i)
        round_words_[request.start + static_cast<int>(i)] = reply.words[i];
    }
    return std::move(reply.words);
  };
}

bool Meter::ended(standin::RoundDriver::End end, std::ostream& err) const {
  if (end == standin::RoundDriver::End::kRunaway)
    note(err) << who(*this) << ": the device's sequence did not come to an end" << std::endl;
  return end == standin::RoundDriver::End::kCompleted;
}

bool Meter::poll_round(RtuLine& line, std::ostream& err) {
  // Cleared first, so round_words and last_failure describe this round only.
  round_words_.clear();
  last_failure_ = {};
  const bool done = ended(driver_.round(over(line, err)), err);
  ++(done ? rounds_completed_ : rounds_abandoned_);
  return done;
}

WriteOutcome Meter::write(RtuLine& line, const WriteRequest& write, std::ostream& err) {
  // Whatever the driver still had pending is dropped before the write's sequence starts.
  driver_.drop_pending();
  last_failure_ = {};
  WriteOutcome outcome;
  if (!start_write(*device_, write)) {
    note(err) << who(*this) << ", " << describe_block(as_request(write)) << ": the device refused the write"
              << std::endl;
    // A refused write returns result -1 with no line error, so matched() is false.
    return outcome;
  }
  // The sequence's completion is only reported here; the outcome rests on what the device reports
  // afterwards.
  ended(driver_.sequence(over(line, err)), err);
  outcome.result = last_write_result(*device_);
  // An echo naming another register never reached the device: the line
  // reported and counted it.
  outcome.line_error = last_failure_.error;
  if (outcome.result == kWriteMismatched) {
    errors_.count(LineError::kEchoMismatch);
    note(err) << who(*this) << ", " << describe_block(as_request(write))
              << ": the meter's echo differs from what was written" << std::endl;
  }
  return outcome;
}

std::string Meter::view() {
  return fetch_view(*device_);
}

}  // namespace runner
