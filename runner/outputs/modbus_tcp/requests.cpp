/*
 * Answers one Modbus request PDU from a RegisterSource without any I/O. answer_request picks by
 * function code: it serves reads from the source's latest round, and it either refuses writes or
 * parses them into a WriteRequest for forwarding. Once a forwarded write finishes, answer_write
 * builds its reply from the outcome, and exception_of tells whether a finished reply was an
 * exception.
 */
#include "runner/outputs/modbus_tcp/requests.h"

#include <modbus.h>

namespace runner::modbus_tcp {

namespace {

// The unit ids that address the server itself rather than a device behind it.
constexpr uint8_t kUnitThisDevice = 0;
constexpr uint8_t kUnitNotUsed = MODBUS_TCP_SLAVE;  // 0xFF

// Setting the high bit marks an exception: function 03 comes back as 0x83.
constexpr uint8_t kExceptionFlag = 0x80;

uint16_t big_endian(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void put_big_endian(uint16_t value, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value & 0xFF));
}

// Always returns kAnswered, so callers can return it directly to end handling.
Disposition exception(uint8_t function, uint8_t code, std::vector<uint8_t>* reply) {
  reply->push_back(static_cast<uint8_t>(function | kExceptionFlag));
  reply->push_back(code);
  return Disposition::kAnswered;
}

// Function 03/04: address, count.
Disposition answer_read(const RegisterSource& source, uint8_t unit, const uint8_t* pdu, std::size_t size,
                        MonoClock::time_point now, std::vector<uint8_t>* reply) {
  const uint8_t function = pdu[0];
  const std::optional<uint8_t> meter = resolve_unit(source, unit);
  const UnitLookup found = meter ? source.lookup(*meter) : UnitLookup{};
  // The unit is checked before the size, so an unknown unit gets 0B even for a malformed read.
  if (!found.exists) return exception(function, MODBUS_EXCEPTION_GATEWAY_TARGET, reply);
  // Five bytes: the function code, a two-byte address and a two-byte count.
  if (size != 5) return exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, reply);
  const uint16_t address = big_endian(pdu + 1);
  const uint16_t count = big_endian(pdu + 3);
  if (count == 0 || count > MODBUS_MAX_READ_REGISTERS) {
    return exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, reply);
  }
  // all_served takes 32-bit values, so address 65535 with count 2 sums to 65537 and fails as
  // beyond the span instead of wrapping.
  if (!all_served(address, count)) return exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, reply);
  // Staleness is checked only after the range, so a bad address gets 02 even when no round is
  // current.
  if (!found.registers || !is_current(*found.registers, now)) {
    return exception(function, MODBUS_EXCEPTION_GATEWAY_TARGET, reply);
  }
  reply->push_back(function);
  // count is at most 125 here, so the byte count, at most 250, fits in one byte.
  reply->push_back(static_cast<uint8_t>(2 * count));
  for (uint16_t r = address; r < address + count; ++r) put_big_endian(found.registers->words[r], reply);
  return Disposition::kAnswered;
}

// Function 06: address, value. Function 16: address, count, byte count, values.
Disposition take_write(const RegisterSource& source, uint8_t unit, const uint8_t* pdu, std::size_t size,
                       std::vector<uint8_t>* reply, WriteRequest* write) {
  const uint8_t function = pdu[0];
  const std::optional<uint8_t> meter = resolve_unit(source, unit);
  if (!meter || !source.lookup(*meter).exists) return exception(function, MODBUS_EXCEPTION_GATEWAY_TARGET, reply);
  // Five bytes are needed before the address and the first count or value can be read.
  if (size < 5) return exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, reply);
  write->unit = *meter;
  write->function = function;
  write->address = big_endian(pdu + 1);
  write->values.clear();
  if (function == MODBUS_FC_WRITE_SINGLE_REGISTER) {
    if (size != 5) return exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, reply);
    write->values.push_back(big_endian(pdu + 3));
    return Disposition::kForward;
  }
  const uint16_t count = big_endian(pdu + 3);
  // For count 2, the byte count must be 4 and the PDU 10 bytes: function, address, count, byte
  // count, then four value bytes.
  if (size < 6 || count == 0 || count > MODBUS_MAX_WRITE_REGISTERS || pdu[5] != 2 * count ||
      size != 6 + 2 * static_cast<std::size_t>(count)) {
    return exception(function, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, reply);
  }
  for (std::size_t i = 0; i < count; ++i) write->values.push_back(big_endian(pdu + 6 + 2 * i));
  return Disposition::kForward;
}

}  // namespace

std::optional<uint8_t> resolve_unit(const RegisterSource& source, uint8_t unit) {
  // Unit 0 or 255 names the sole meter; with several meters, sole_unit gives none and the request
  // gets 0B.
  if (unit == kUnitThisDevice || unit == kUnitNotUsed) return source.sole_unit();
  return unit;
}

Disposition answer_request(const RegisterSource& source, bool forward_writes, uint8_t unit, const uint8_t* pdu,
                           std::size_t size, MonoClock::time_point now, std::vector<uint8_t>* reply,
                           WriteRequest* write) {
  const uint8_t function = pdu[0];
  switch (function) {
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
      return answer_read(source, unit, pdu, size, now, reply);
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
      // Writes are refused before the unit is looked at, so a refused write gets 01 whatever its
      // unit.
      if (!forward_writes) return exception(function, MODBUS_EXCEPTION_ILLEGAL_FUNCTION, reply);
      return take_write(source, unit, pdu, size, reply, write);
    default:
      return exception(function, MODBUS_EXCEPTION_ILLEGAL_FUNCTION, reply);
  }
}

void answer_write(const WriteRequest& write, const WriteOutcome& outcome, std::vector<uint8_t>* reply) {
  switch (outcome.kind) {
    case WriteOutcome::kEchoed:
      reply->push_back(write.function);
      put_big_endian(write.address, reply);
      // A single write echoes its value, and a multiple write echoes its register count.
      put_big_endian(write.function == MODBUS_FC_WRITE_SINGLE_REGISTER ? write.values.front()
                                                                       : static_cast<uint16_t>(write.values.size()),
                     reply);
      return;
    case WriteOutcome::kException: {
      // Codes outside the range libmodbus defines are replaced by server failure.
      const bool known = outcome.exception >= 1 && outcome.exception < MODBUS_EXCEPTION_MAX;
      exception(write.function, known ? outcome.exception : uint8_t{MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE}, reply);
      return;
    }
    case WriteOutcome::kEchoMismatch:
    case WriteOutcome::kNoReply:
      exception(write.function, MODBUS_EXCEPTION_GATEWAY_TARGET, reply);
      return;
  }
  // Reached only for a kind that none of the cases names.
  exception(write.function, MODBUS_EXCEPTION_GATEWAY_TARGET, reply);
}

std::optional<uint8_t> exception_of(const std::vector<uint8_t>& reply) {
  // An exception reply is exactly two bytes, with the flag set on the function code.
  if (reply.size() == 2 && (reply[0] & kExceptionFlag)) return reply[1];
  return std::nullopt;
}

}  // namespace runner::modbus_tcp
