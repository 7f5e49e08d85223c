/*
 * Drives a device's Modbus request sequences. While a RoundDriver lives it is the device's
 * transport, keeping the latest request in pending_ and passing it on to any tap. sequence hands
 * each pending request to the responder, builds the reply frame and feeds it to the device's
 * process, which may submit the next request. It stops when process returns 0, the responder
 * fails, or the exchange limit is reached. answer_from and echo_words build responders that answer
 * as a meter holding given registers.
 */
#include "host/round_driver.h"

#include <algorithm>

namespace standin {

namespace {

// A round of the meter is eleven exchanges; a device that asks for far more
// is looping.
constexpr int kMaxExchanges = 64;

}  // namespace

RoundDriver::RoundDriver(SPModbus& device, ModbusTransport* tap) : device_(device), tap_(tap) {
  set_transport(device_, this);
}

RoundDriver::~RoundDriver() {
  // Restores tap, not whatever transport the device had before the driver.
  set_transport(device_, tap_);
}

void RoundDriver::submit(const ModbusRequest& request) {
  pending_ = request;
  if (tap_) tap_->submit(request);
}

RoundDriver::End RoundDriver::round(const Responder& respond) {
  // A request left over from outside a round is dropped, so the round starts with what
  // RefreshStatus asks.
  pending_.reset();
  device_.RefreshStatus();
  return sequence(respond);
}

RoundDriver::End RoundDriver::sequence(const Responder& respond) {
  // The loop also ends when a reply was processed with a nonzero result and no new request came
  // in: pending_ stays empty, which gives kRunaway.
  for (int exchange = 0; pending_ && exchange < kMaxExchanges; ++exchange) {
    // Copied and cleared before responding, so a request submitted while process runs becomes the
    // next one handled.
    const ModbusRequest request = *pending_;
    pending_.reset();
    const std::optional<std::vector<uint16_t>> reply = respond(request);
    if (!reply) {
      pending_.reset();
      return End::kFailed;
    }
    // The reply frame goes through the master's own decoding.
    Frame frame = reply_frame(slave_of(device_), request, reply->data(), reply->size());
    // A return of 0 from process ends the sequence as completed, even if the device has just
    // submitted another request.
    if (device_.process(frame.data(), frame.length()) == 0) return End::kCompleted;
  }
  pending_.reset();
  return End::kRunaway;
}

std::vector<uint16_t> echo_words(const ModbusRequest& request) {
  if (request.function == ModbusRequest::kWriteMultiple) return {static_cast<uint16_t>(request.count)};
  return {request.values.empty() ? uint16_t{0} : request.values[0]};
}

RoundDriver::Responder answer_from(std::vector<uint16_t> registers) {
  return [registers = std::move(registers)](const ModbusRequest& request) -> std::optional<std::vector<uint16_t>> {
    if (request.function != ModbusRequest::kReadHolding) return echo_words(request);
    // A negative count gives an empty block; with 11 registers, start 10 and count 3 give
    // registers[10], 0, 0.
    std::vector<uint16_t> words(static_cast<std::size_t>(std::max(request.count, 0)), 0);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::size_t reg = static_cast<std::size_t>(request.start) + i;
      if (reg < registers.size()) words[i] = registers[reg];
    }
    return words;
  };
}

}  // namespace standin
