// The stored record's layout, written out independently of the structure and
// of the polling table: which of the meter's registers each field holds, at
// which byte offset, and how its words read. The one map from register to
// record offset for the tests.
#pragma once

#include <cstddef>

enum class Wire { kU16, kS16, kPair };

struct FieldLayout {
  const char* name;
  std::size_t offset;  // of the field's first word in the record
  int first_register;
  int elements;  // a pair element spans two registers
  Wire wire;
};

inline constexpr FieldLayout kRecordLayout[] = {
    {"pt_ratio", 4, 14, 1, Wire::kU16},
    {"ct_ratio", 6, 15, 1, Wire::kU16},
    {"temperature_n", 8, 16, 1, Wire::kS16},
    {"phase_voltage", 10, 20, 3, Wire::kU16},
    {"line_voltage", 16, 23, 3, Wire::kU16},
    {"phase_current", 22, 26, 3, Wire::kU16},
    {"current_vector_sum", 28, 29, 1, Wire::kU16},
    {"active_power", 30, 30, 4, Wire::kPair},
    {"reactive_power", 46, 38, 4, Wire::kPair},
    {"apparent_power", 62, 46, 4, Wire::kPair},
    {"power_factor", 78, 54, 4, Wire::kU16},
    {"di_state", 86, 58, 1, Wire::kU16},
    {"frequency", 88, 59, 1, Wire::kU16},
    {"total_energy", 90, 60, 5, Wire::kPair},
    {"phase_a_energy", 110, 70, 5, Wire::kPair},
    {"phase_b_energy", 130, 80, 5, Wire::kPair},
    {"phase_c_energy", 150, 90, 5, Wire::kPair},
};

// Where the record holds register r (14-16 and 20-99): each register is one
// native word, in register order within its field.
constexpr std::size_t record_offset_of_register(int r) {
  for (const FieldLayout& field : kRecordLayout) {
    const int registers = field.elements * (field.wire == Wire::kPair ? 2 : 1);
    if (r >= field.first_register && r < field.first_register + registers)
      return field.offset + 2 * static_cast<std::size_t>(r - field.first_register);
  }
  return static_cast<std::size_t>(-1);  // not in the record
}

// The registers the record holds, in order.
constexpr int kFirstRecordRegister = 14;
constexpr int kLastRecordRegister = 99;
constexpr bool is_record_register(int r) {
  return record_offset_of_register(r) != static_cast<std::size_t>(-1);
}
