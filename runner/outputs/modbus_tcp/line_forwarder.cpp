/*
 * Posts a client's write to the mailbox of the meter that its unit id maps to, and translates the
 * meter's outcome into the client's. The unit table is built once in the constructor. forward
 * wraps the client's callback so that the line's outcome passes through outcome_for_client before
 * it reaches the client.
 */
#include "runner/outputs/modbus_tcp/line_forwarder.h"

#include <utility>

#include "adw300/control_codes.h"

namespace runner::modbus_tcp {

WriteOutcome outcome_for_client(const ::runner::WriteOutcome& meter_outcome) {
  // A matched echo is checked first, so a matched outcome is always reported as echoed.
  if (meter_outcome.matched()) return {WriteOutcome::kEchoed, 0};
  if (meter_outcome.line_error == LineError::kException) {
    return {WriteOutcome::kException, static_cast<uint8_t>(meter_outcome.exception)};
  }
  // The line's check (another register or count echoed) or the device's
  // (another value).
  if (meter_outcome.line_error == LineError::kEchoMismatch || meter_outcome.result == kWriteMismatched) {
    return {WriteOutcome::kEchoMismatch, 0};
  }
  // Every other failure reaches the client as kNoReply.
  return {WriteOutcome::kNoReply, 0};
}

LineForwarder::LineForwarder(WriteMailboxes& mailboxes, const MeterUnits& units) : mailboxes_(mailboxes) {
  for (std::size_t meter = 0; meter < units.unit_of_meter.size(); ++meter) {
    // Unit 0 is never mapped, and if two meters share a unit, the higher meter index wins.
    if (units.unit_of_meter[meter] != 0) meter_of_unit_[units.unit_of_meter[meter]] = meter;
  }
}

void LineForwarder::forward(const WriteRequest& request, Done done) {
  const std::optional<std::size_t> meter = meter_of_unit_[request.unit];
  // An unmapped unit is answered at once, and nothing is posted to any line.
  if (!meter) {
    done({WriteOutcome::kNoReply, 0});
    return;
  }
  PostedWrite posted;
  posted.meter = *meter;
  posted.write.first_register = request.address;
  posted.write.values = request.values;
  posted.deadline = request.deadline;
  posted.origin = "a Modbus TCP client";
  // The client's callback is moved into the wrapper, so the client hears only the translated
  // outcome.
  posted.done = [done = std::move(done)](const ::runner::WriteOutcome& outcome) { done(outcome_for_client(outcome)); };
  mailboxes_.post(std::move(posted));
}

}  // namespace runner::modbus_tcp
