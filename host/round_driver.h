// Driving a Modbus device's request sequences as the framework's master
// does: each request the device sends goes to a responder, which stands for
// the line and the meter, and the reply it returns goes back to the device,
// until the device ends the sequence. The one loop behind the runner's rounds
// and writes and the rounds of the tests and benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/sp_modbus.h"
#include "host/standin.h"

namespace standin {

class RoundDriver : private ModbusTransport {
 public:
  // The meter's reply, as words (a read's registers; a write's echoed value
  // or count, see echo_words), which the driver sends through the master's
  // own path as a reply frame (SPModbus::process); or nothing: the request
  // failed.
  using Responder = std::function<std::optional<std::vector<uint16_t>>(const ModbusRequest&)>;

  enum class End {
    kCompleted,  // the device ended the sequence
    kFailed,     // a request failed: the responder gave no reply
    kRunaway,    // the device stopped asking, or asked far more than a round needs, without ending it
  };

  // While it lives, the driver is the device's transport; `tap` (may be
  // null) sees every request too, and is the device's transport again once
  // the driver goes.
  explicit RoundDriver(SPModbus& device, ModbusTransport* tap = nullptr);
  ~RoundDriver() override;
  RoundDriver(const RoundDriver&) = delete;
  RoundDriver& operator=(const RoundDriver&) = delete;

  // One polling round: RefreshStatus, then its sequence.
  End round(const Responder& respond);

  // The sequence that the device has started since the driver last ran one
  // (a control request that writes a register, say).
  End sequence(const Responder& respond);

  // Forgets a request that the device made outside a sequence.
  void drop_pending() { pending_.reset(); }

 private:
  void submit(const ModbusRequest& request) override;

  SPModbus& device_;
  ModbusTransport* tap_;
  std::optional<ModbusRequest> pending_;
};

// The words of a write's good echo: the value written (06), or the register
// count (16).
std::vector<uint16_t> echo_words(const ModbusRequest& request);

// A responder that answers as a meter holding `registers` (by register
// number) would: a read gets its block, a write its good echo. A read past
// the registers is answered with zeros.
RoundDriver::Responder answer_from(std::vector<uint16_t> registers);

}  // namespace standin
