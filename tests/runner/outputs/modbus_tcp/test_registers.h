// The words the tests' meters serve, and the boards and clients around them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include <modbus.h>

#include "runner/outputs/modbus_tcp/register_board.h"

namespace modbus_tcp_test {

using runner::modbus_tcp::MonoClock;
using runner::modbus_tcp::UnitRegisters;

// A word tells its register and the round (tag) it came from: the tag in the
// upper nine bits, the address in the lower seven, so a word from the wrong
// register or the wrong round is seen. Tags from 256 up set the top bit.
constexpr unsigned kAddressBits = 7;
static_assert(runner::modbus_tcp::kRegisterSpan <= 1u << kAddressBits, "an address fits the lower bits");
constexpr uint16_t test_word(uint16_t address, uint16_t tag) {
  return static_cast<uint16_t>(tag << kAddressBits | address);
}
constexpr uint16_t tag_of(uint16_t word) {
  return static_cast<uint16_t>(word >> kAddressBits);
}
constexpr uint16_t address_of(uint16_t word) {
  return static_cast<uint16_t>(word & ((1u << kAddressBits) - 1));
}

// A round completed `age` ago, renewed every `period`.
std::shared_ptr<const UnitRegisters> round_of(uint16_t tag, MonoClock::duration age = {},
                                              MonoClock::duration period = std::chrono::hours(1));

// The units of the usual board.
constexpr uint8_t kFreshUnit = 1;   // a round just now
constexpr uint8_t kStaleUnit = 2;   // its last round 4 periods ago
constexpr uint8_t kNeverUnit = 3;   // no completed round
constexpr uint8_t kNoSuchUnit = 9;  // no meter
constexpr uint16_t kFreshTag = 0x1A5;
constexpr uint16_t kStaleTag = 0x0C3;

std::unique_ptr<runner::modbus_tcp::RegisterBoard> usual_board();

// What a client got: the words read (or a write's echo: register, value or
// count), or an exception code, or neither (a failure of another kind).
struct Reply {
  std::vector<uint16_t> words;
  int exception = 0;
  bool failed = false;

  static Reply of_words(std::vector<uint16_t> words) { return {std::move(words), 0, false}; }
  static Reply of_exception(int code) { return {{}, code, false}; }
  bool operator==(const Reply& other) const {
    return words == other.words && exception == other.exception && failed == other.failed;
  }
  bool operator!=(const Reply& other) const { return !(*this == other); }
};
std::ostream& operator<<(std::ostream& out, const Reply& reply);

// The words of [first, first + count) of a round tagged `tag`.
std::vector<uint16_t> words_of(uint16_t tag, uint16_t first, uint16_t count);

// libmodbus as a client on loopback, connected; the test fails without it.
struct ModbusFree {
  void operator()(modbus_t* ctx) const {
    modbus_close(ctx);
    modbus_free(ctx);
  }
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusFree>;
ModbusClient connect_client(int port, int unit, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// A read (function 03 or 04) through a libmodbus client.
Reply read_with(modbus_t* ctx, int function, uint16_t first, uint16_t count);

}  // namespace modbus_tcp_test
