#include "test_registers.h"

#include <cerrno>
#include <ostream>

#include <gtest/gtest.h>

namespace modbus_tcp_test {

std::shared_ptr<const UnitRegisters> round_of(uint16_t tag, MonoClock::duration age, MonoClock::duration period) {
  auto registers = std::make_shared<UnitRegisters>();
  for (std::size_t address = 0; address < registers->words.size(); ++address) {
    registers->words[address] = test_word(static_cast<uint16_t>(address), tag);
  }
  registers->completed_at = MonoClock::now() - age;
  registers->period = period;
  return registers;
}

std::unique_ptr<runner::modbus_tcp::RegisterBoard> usual_board() {
  auto board =
      std::make_unique<runner::modbus_tcp::RegisterBoard>(std::vector<uint8_t>{kFreshUnit, kStaleUnit, kNeverUnit});
  board->publish(kFreshUnit, round_of(kFreshTag));
  const auto period = std::chrono::seconds(1);
  board->publish(kStaleUnit, round_of(kStaleTag, (runner::modbus_tcp::kStalePeriods + 1) * period, period));
  return board;
}

std::vector<uint16_t> words_of(uint16_t tag, uint16_t first, uint16_t count) {
  std::vector<uint16_t> words;
  for (uint16_t r = first; r < first + count; ++r) words.push_back(test_word(r, tag));
  return words;
}

std::ostream& operator<<(std::ostream& out, const Reply& reply) {
  if (reply.failed) return out << "failed";
  if (reply.exception) return out << "exception " << reply.exception;
  out << "words";
  for (uint16_t w : reply.words) out << ' ' << w;
  return out;
}

ModbusClient connect_client(int port, int unit, std::chrono::milliseconds timeout) {
  ModbusClient ctx(modbus_new_tcp("127.0.0.1", port));
  if (!ctx) {
    ADD_FAILURE() << "modbus_new_tcp: " << modbus_strerror(errno);
    return ctx;
  }
  modbus_set_slave(ctx.get(), unit);
  const auto ms = timeout.count();
  modbus_set_response_timeout(ctx.get(), static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000 * 1000));
  if (modbus_connect(ctx.get()) != 0) ADD_FAILURE() << "modbus_connect: " << modbus_strerror(errno);
  return ctx;
}

Reply read_with(modbus_t* ctx, int function, uint16_t first, uint16_t count) {
  std::vector<uint16_t> words(count);
  const int n = function == MODBUS_FC_READ_INPUT_REGISTERS
                    ? modbus_read_input_registers(ctx, first, count, words.data())
                    : modbus_read_registers(ctx, first, count, words.data());
  if (n == count) return Reply::of_words(words);
  if (n < 0 && errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX) {
    return Reply::of_exception(errno - MODBUS_ENOBASE);
  }
  return {{}, 0, true};
}

}  // namespace modbus_tcp_test
