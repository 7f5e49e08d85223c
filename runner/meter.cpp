#include "runner/meter.h"

#include <ostream>
#include <stdexcept>

#include "adw300/control_codes.h"
#include "runner/device_control.h"

namespace runner {

namespace {

// A round is eleven exchanges; a device that asks for far more is looping.
constexpr int kMaxExchanges = 64;

ModbusRequest as_request(const WriteRequest& write) {
  ModbusRequest request;
  request.function = write.multiple() ? ModbusRequest::kWriteMultiple : ModbusRequest::kWriteSingle;
  request.start = write.first_register;
  request.count = static_cast<int>(write.values.size());
  request.values = write.values;
  return request;
}

}  // namespace

std::string describe_block(const ModbusRequest& request) {
  const int last = request.start + request.count - 1;
  std::string text = request.count > 1 ? "registers " + std::to_string(request.start) + "-" + std::to_string(last)
                                       : "register " + std::to_string(request.start);
  return text + (request.function == ModbusRequest::kReadHolding ? " (read)" : " (write)");
}

Meter::Meter(std::unique_ptr<SMDSPDevice> device, int slave, HostObserver* observer)
    : device_(std::move(device)), modbus_(dynamic_cast<SPModbus*>(device_.get())), slave_(slave) {
  if (!modbus_) throw std::invalid_argument("the plug-in's device is not a Modbus device");
  modbus_->set_transport(this);
  modbus_->set_observer(observer);
}

void Meter::init(const Json::Value& settings) {
  device_->Init({}, static_cast<unsigned int>(slave_), settings);
  device_->InitSetting(settings);
}

bool Meter::run_sequence(RtuLine& line, std::ostream& err) {
  for (int exchange = 0; pending_ && exchange < kMaxExchanges; ++exchange) {
    const ModbusRequest request = *pending_;
    pending_.reset();
    const LineReply reply = line.execute(slave_, request);
    if (!reply.ok()) {
      errors_.count(reply.error);
      err << "adw300-host: slave " << slave_ << ", " << describe_block(request) << ": " << error_words(reply.error)
          << " (" << reply.detail << ")" << std::endl;
      pending_.reset();
      return false;
    }
    if (modbus_->deliver_reply(reply.words.data(), reply.words.size()) == 0) return true;
  }
  pending_.reset();
  err << "adw300-host: slave " << slave_ << ": the device's sequence did not come to an end" << std::endl;
  return false;
}

bool Meter::poll_round(RtuLine& line, std::ostream& err) {
  pending_.reset();
  device_->RefreshStatus();
  const bool done = run_sequence(line, err);
  ++(done ? rounds_completed_ : rounds_abandoned_);
  return done;
}

int32_t Meter::write(RtuLine& line, const WriteRequest& write, std::ostream& err) {
  pending_.reset();
  if (!start_write(*device_, write)) {
    err << "adw300-host: slave " << slave_ << ", " << describe_block(as_request(write))
        << ": the device refused the write" << std::endl;
    return kWriteNone;
  }
  run_sequence(line, err);
  const int32_t result = last_write_result(*device_);
  if (result == kWriteMismatched) {
    errors_.count_echo_mismatch();
    err << "adw300-host: slave " << slave_ << ", " << describe_block(as_request(write))
        << ": the meter's echo differs from what was written" << std::endl;
  }
  return result;
}

std::string Meter::view() {
  return fetch_view(*device_);
}

}  // namespace runner
