// The ADW300 measurement record: the 177 bytes that one polling round fills,
// that the host stores as history and that it may hand back as a cache blob.
// The byte layout is a stored format; every offset below is binding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/host_framework.h"

#pragma pack(push, 1)

// A 32-bit meter quantity as it arrives: two registers, the lower-numbered
// register (the high half) first. Each word is a native little-endian uint16.
struct WordPair {
  uint16_t high;
  uint16_t low;
};

struct AcrelADW300_Data_t {
  uint32_t device_id;           // DataId() of the device, not a register
  uint16_t pt_ratio;            // reg 14, voltage transformer ratio
  uint16_t ct_ratio;            // reg 15, current transformer ratio
  int16_t temperature_n;        // reg 16, 0.1 degC
  uint16_t phase_voltage[3];    // regs 20-22, 0.1 V secondary
  uint16_t line_voltage[3];     // regs 23-25, 0.1 V secondary
  uint16_t phase_current[3];    // regs 26-28, 0.01 A secondary
  uint16_t current_vector_sum;  // reg 29, 0.01 A
  WordPair active_power[4];     // regs 30-37, W: A, B, C, total
  WordPair reactive_power[4];   // regs 38-45, var
  WordPair apparent_power[4];   // regs 46-53, VA
  uint16_t power_factor[4];     // regs 54-57, 0.001, unsigned
  uint16_t di_state;            // reg 58, bit 0..3 = DI1..DI4
  uint16_t frequency;           // reg 59, 0.01 Hz
  WordPair total_energy[5];     // regs 60-69, 0.01 kWh / kvarh
  WordPair phase_a_energy[5];   // regs 70-79
  WordPair phase_b_energy[5];   // regs 80-89
  WordPair phase_c_energy[5];   // regs 90-99
  HostTimeStamp update_time;    // local time the round completed, as get_ttime packs it
};

#pragma pack(pop)

// Energy array elements: total active, forward/reverse active (0.01 kWh),
// forward/reverse reactive (0.01 kvarh).
constexpr std::size_t kEnergyCounters = 5;

static_assert(sizeof(WordPair) == 4, "a word pair is two registers");
static_assert(sizeof(AcrelADW300_Data_t) == 177, "stored record is 177 bytes");
static_assert(offsetof(AcrelADW300_Data_t, device_id) == 0, "layout");
static_assert(offsetof(AcrelADW300_Data_t, pt_ratio) == 4, "layout");
static_assert(offsetof(AcrelADW300_Data_t, ct_ratio) == 6, "layout");
static_assert(offsetof(AcrelADW300_Data_t, temperature_n) == 8, "layout");
static_assert(offsetof(AcrelADW300_Data_t, phase_voltage) == 10, "layout");
static_assert(offsetof(AcrelADW300_Data_t, line_voltage) == 16, "layout");
static_assert(offsetof(AcrelADW300_Data_t, phase_current) == 22, "layout");
static_assert(offsetof(AcrelADW300_Data_t, current_vector_sum) == 28, "layout");
static_assert(offsetof(AcrelADW300_Data_t, active_power) == 30, "layout");
static_assert(offsetof(AcrelADW300_Data_t, reactive_power) == 46, "layout");
static_assert(offsetof(AcrelADW300_Data_t, apparent_power) == 62, "layout");
static_assert(offsetof(AcrelADW300_Data_t, power_factor) == 78, "layout");
static_assert(offsetof(AcrelADW300_Data_t, di_state) == 86, "layout");
static_assert(offsetof(AcrelADW300_Data_t, frequency) == 88, "layout");
static_assert(offsetof(AcrelADW300_Data_t, total_energy) == 90, "layout");
static_assert(offsetof(AcrelADW300_Data_t, phase_a_energy) == 110, "layout");
static_assert(offsetof(AcrelADW300_Data_t, phase_b_energy) == 130, "layout");
static_assert(offsetof(AcrelADW300_Data_t, phase_c_energy) == 150, "layout");
static_assert(offsetof(AcrelADW300_Data_t, update_time) == 170, "layout");

// The one place a word pair becomes a number: high word first, two's
// complement, so a high word of 0x8000 or more is negative.
constexpr int32_t word_pair_value(uint16_t high, uint16_t low) {
  return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | low);
}

inline int32_t word_pair_value(const WordPair& pair) {
  return word_pair_value(pair.high, pair.low);
}

// Reads a native 16-bit word at a byte offset of the record (fields are
// unaligned in the packed layout, so never through a cast pointer).
inline uint16_t record_word(const AcrelADW300_Data_t& record, std::size_t offset) {
  uint16_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof word);
  return word;
}
