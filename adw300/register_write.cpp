// A register write from start to verdict: the request that starts it (codes
// 206 and 210) and the judgement of the meter's echo, which the write result
// reports to every other code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "adw300/acrel_adw300.h"
#include "adw300/control_codes.h"

namespace {

// A register write carries a 16-bit address, then 16-bit values.
constexpr int kWordBytes = 2;
constexpr int kSingleWriteBytes = 2 * kWordBytes;

// The caller's buffers may be unaligned: read words bytewise.
uint16_t in_word(const void* in, int index) {
  uint16_t word;
  std::memcpy(&word, static_cast<const unsigned char*>(in) + static_cast<std::size_t>(index) * kWordBytes, sizeof word);
  return word;
}

}  // namespace

int AcrelADW300::start_write_register(const void* in, int in_len) {
  if (in == nullptr || in_len < kSingleWriteBytes) return -1;
  step_ = CMD_WRITE_REGISTER;
  write_result_ = kWriteNone;
  SMDSPDevice::OpenPort();
  // Stored before the request goes out, so the echo always finds it.
  write_expect_ = in_word(in, 1);
  modbus_write_register(in_word(in, 0), write_expect_);
  return 0;
}

int AcrelADW300::start_write_registers(const void* in, int in_len) {
  // An odd last byte is ignored; one Modbus write carries 1 to 123 registers.
  const int count = in_len / kWordBytes - 1;
  if (in == nullptr || count < 1 || count > kMaxWriteRegisters) return -1;
  step_ = CMD_WRITE_REGISTERS;
  write_result_ = kWriteNone;
  SMDSPDevice::OpenPort();
  write_expect_ = count;
  std::array<unsigned short, kMaxWriteRegisters> values;
  std::memcpy(values.data(), static_cast<const unsigned char*>(in) + kWordBytes, count * sizeof values[0]);
  modbus_write_registers(in_word(in, 0), count, values.data());
  return 0;
}

bool AcrelADW300::judge_write_echo() {
  // The meter echoes a single write with the value written, a multiple write
  // with the function code and the count.
  if (step_ == CMD_WRITE_REGISTER) {
    write_result_ = recv_regs_[0] == write_expect_ ? kWriteMatched : kWriteMismatched;
  } else if (step_ == CMD_WRITE_REGISTERS) {
    const bool echoed = recv_regs_[0] == kWriteMultipleFunction && recv_regs_[1] == write_expect_;
    write_result_ = echoed ? kWriteMatched : kWriteMismatched;
  } else {
    return false;
  }
  Reset();
  return true;
}
