/*
 * Builds and checks Modbus RTU reply frames for SPModbus devices. reply_frame writes the device's
 * slave address, the request's function and either a read's registers or a write's echo, then
 * appends the CRC low byte first; answer hands that frame to the device's process. decode_reply
 * runs the other way, checking length, CRC, slave and function before it fills the caller's
 * register buffer. Both directions use crc16, so a frame from reply_frame passes decode_reply's
 * CRC check.
 */
#include "host/modbus_frame.h"

#include <algorithm>

#include <boost/crc.hpp>

#include "host/standin.h"

namespace standin {

namespace {

constexpr unsigned char kReadHolding = 0x03;
constexpr unsigned char kReadInput = 0x04;
constexpr unsigned char kWriteSingle = 0x06;
constexpr unsigned char kWriteMultiple = 0x10;
// Address and function before the data, the CRC after it.
constexpr std::size_t kHeaderBytes = 2;
constexpr std::size_t kCrcBytes = 2;
// A read reply: header, byte count, the registers, CRC.
constexpr std::size_t kReadOverheadBytes = kHeaderBytes + 1 + kCrcBytes;
// The echo of 06 and 16: header, register, value or count, CRC.
constexpr std::size_t kEchoBytes = kHeaderBytes + 4 + kCrcBytes;
// The Modbus limit for one read; 2 × 125 = 250 still fits the reply's one-byte count field.
constexpr std::size_t kMaxReadRegisters = 125;

// Big-endian: the high byte comes first.
uint16_t word_at(const unsigned char* frame, std::size_t at) {
  return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// Appends the low 16 bits of value, high byte first, and advances size by two.
void put_word(Frame& frame, unsigned value) {
  frame.bytes[frame.size++] = static_cast<unsigned char>(value >> 8 & 0xFF);
  frame.bytes[frame.size++] = static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

// CRC-16/MODBUS: polynomial 0x8005, start 0xFFFF, reflected input and output, no final XOR.
uint16_t crc16(const unsigned char* bytes, std::size_t len) {
  boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
  crc.process_bytes(bytes, len);
  return static_cast<uint16_t>(crc.checksum());
}

DecodedReply decode_reply(const unsigned char* frame, std::size_t len, int slave, uint16_t* regs) {
  DecodedReply reply;
  if (frame == nullptr || len < kHeaderBytes + kCrcBytes) return reply;
  // The CRC travels low byte first, so frame[len-2] is its low byte.
  const uint16_t crc = static_cast<uint16_t>(frame[len - 1] << 8 | frame[len - 2]);
  // slave is an int compared with one byte, so a slave outside 0-255 never matches.
  if (crc16(frame, len - kCrcBytes) != crc || frame[0] != slave) return reply;

  switch (frame[1]) {
    case kReadHolding:
    case kReadInput: {
      const std::size_t bytes = frame[2];
      // Example: two registers give bytes = 4, so len must be 5 + 4 = 9; an odd count, or more
      // words than kMaxRegs, is refused.
      if (len != kReadOverheadBytes + bytes || bytes % 2 != 0 || bytes / 2 > SPModbus::kMaxRegs) return reply;
      reply.count = static_cast<unsigned int>(bytes / 2);
      for (unsigned int i = 0; i < reply.count; ++i) regs[i] = word_at(frame, 3 + 2 * i);
      reply.table = frame[1] == kReadInput ? SPModbus::TAB_INPUT_REGISTERS : SPModbus::TAB_HOLDING_REGISTERS;
      break;
    }
    case kWriteSingle:
      if (len != kEchoBytes) return reply;
      // Bytes 2-3 hold the register and 4-5 its value; only the value is kept.
      regs[0] = word_at(frame, 4);
      reply.count = 1;
      break;
    case kWriteMultiple:
      if (len != kEchoBytes) return reply;
      // The function code goes first so that a device can tell this echo from an 06 one, where
      // regs[0] is the value.
      regs[0] = kWriteMultiple;
      regs[1] = word_at(frame, 4);
      reply.count = 2;
      break;
    default:
      return reply;
  }
  // Only reached after a known function passed its checks; every early return leaves ok false.
  reply.ok = true;
  return reply;
}

Frame reply_frame(int slave, const ModbusRequest& request, const uint16_t* words, std::size_t count) {
  Frame frame;
  frame.bytes[frame.size++] = static_cast<unsigned char>(slave);
  frame.bytes[frame.size++] = static_cast<unsigned char>(request.function);
  if (request.function == ModbusRequest::kReadHolding) {
    count = std::min(count, kMaxReadRegisters);
    frame.bytes[frame.size++] = static_cast<unsigned char>(2 * count);
    for (std::size_t i = 0; i < count; ++i) put_word(frame, words[i]);
  } else {
    // The echo's second word when no words are given: 06 echoes its first value (0 if none), other
    // writes echo the request's count.
    const unsigned own = request.function == ModbusRequest::kWriteSingle
                             ? (request.values.empty() ? 0u : request.values[0])
                             : static_cast<unsigned>(request.count);
    put_word(frame, static_cast<unsigned>(request.start));
    // A given word replaces the correct echo, so callers can send an echo that does not match.
    put_word(frame, count > 0 ? words[0] : own);
  }
  // The CRC covers every byte so far and goes low byte first, the order decode_reply reads.
  const uint16_t crc = crc16(frame.bytes.data(), frame.size);
  frame.bytes[frame.size++] = static_cast<unsigned char>(crc & 0xFF);
  frame.bytes[frame.size++] = static_cast<unsigned char>(crc >> 8);
  return frame;
}

int answer(SPModbus& device, const ModbusRequest& request, const std::vector<uint16_t>& words) {
  Frame frame = reply_frame(slave_of(device), request, words.data(), words.size());
  return device.process(frame.data(), frame.length());
}

}  // namespace standin
