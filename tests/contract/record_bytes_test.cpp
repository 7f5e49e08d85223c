// The 177 bytes that leave the device after a polling round, read back the
// way the host's storage may hand them over: copied to an arbitrary, here odd,
// address and decoded field by field from the byte layout alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <json/value.h>

#include "adw300/record.h"
#include "host/ttime.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/record_layout.h"

namespace {

// Native 16-bit word at any byte address (the controller is little-endian,
// like the build machine, and the record stores words in native order).
uint16_t word_at(const unsigned char* bytes, std::size_t offset) {
  uint16_t word;
  std::memcpy(&word, bytes + offset, sizeof word);
  return word;
}

int64_t field_value(const unsigned char* bytes, std::size_t offset, Wire wire) {
  switch (wire) {
    case Wire::kU16:
      return word_at(bytes, offset);
    case Wire::kS16:
      return static_cast<int16_t>(word_at(bytes, offset));
    case Wire::kPair:
      return word_pair_value(word_at(bytes, offset), word_at(bytes, offset + 2));
  }
  return 0;
}

int64_t expected_value(const MeterRegisters& regs, int reg, Wire wire) {
  switch (wire) {
    case Wire::kU16:
      return regs.reg[reg];
    case Wire::kS16:
      return static_cast<int16_t>(regs.reg[reg]);
    case Wire::kPair:
      return word_pair_value(regs.reg[reg], regs.reg[reg + 1]);
  }
  return 0;
}

class RecordBytes : public MeterTest {
 protected:
  static constexpr unsigned int kDeviceId = 0x12345678;

  // Distinct values everywhere, and the boundary cases of each wire type.
  static MeterRegisters registers() {
    MeterRegisters regs = distinct_registers();
    struct Override {
      int reg;
      uint16_t value;
    };
    const Override overrides[] = {
        {16, 0xFFF6},                // temperature -1.0 degC
        {30, 0x0001}, {31, 0x1170},  // active power A 70000 W
        {38, 0xFFFF}, {39, 0xFFFF},  // reactive power A -1 var
        {54, 0xFFFF},                // power factor A 65.535, unsigned
        {60, 0x8000}, {61, 0x0000},  // total energy at the 32-bit minimum
        {98, 0x7FFF}, {99, 0xFFFF},  // last phase C counter at the 32-bit maximum
    };
    for (const Override& o : overrides) regs.reg[o.reg] = o.value;
    return regs;
  }

  void SetUp() override {
    const QuietStdout quiet;
    device.set_data_id(kDeviceId);
    device.InitSetting(Json::Value(Json::objectValue));
    complete_round(registers());
  }
};

TEST_F(RecordBytes, SentRecordDecodesFromAnOddAddress) {
  ASSERT_EQ(host.sent.size(), 1u);
  const std::vector<unsigned char>& sent = host.sent.back().bytes;
  ASSERT_EQ(sent.size(), sizeof(AcrelADW300_Data_t));
  EXPECT_EQ(host.history.back(), sent);

  // Odd on purpose: no field may depend on the alignment of the copy.
  alignas(8) unsigned char buffer[sizeof(AcrelADW300_Data_t) + 1];
  unsigned char* const record = buffer + 1;
  std::memcpy(record, sent.data(), sent.size());

  uint32_t device_id;
  std::memcpy(&device_id, record, sizeof device_id);
  EXPECT_EQ(device_id, kDeviceId);

  const MeterRegisters regs = registers();
  for (const FieldLayout& field : kRecordLayout) {
    const int registers_per_element = field.wire == Wire::kPair ? 2 : 1;
    for (int k = 0; k < field.elements; ++k) {
      SCOPED_TRACE(testing::Message() << field.name << "[" << k << "]");
      const std::size_t offset = field.offset + static_cast<std::size_t>(k * registers_per_element * 2);
      const int reg = field.first_register + k * registers_per_element;
      EXPECT_EQ(field_value(record, offset, field.wire), expected_value(regs, reg, field.wire));
    }
  }

  // The worked cases, as numbers.
  EXPECT_EQ(field_value(record, 8, Wire::kS16), -10);
  EXPECT_EQ(field_value(record, 30, Wire::kPair), 70000);
  EXPECT_EQ(field_value(record, 46, Wire::kPair), -1);
  EXPECT_EQ(field_value(record, 78, Wire::kU16), 65535);
  EXPECT_EQ(field_value(record, 90, Wire::kPair), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(field_value(record, 166, Wire::kPair), std::numeric_limits<int32_t>::max());
  const unsigned char active_power_a[] = {0x01, 0x00, 0x70, 0x11};
  EXPECT_EQ(std::memcmp(record + 30, active_power_a, sizeof active_power_a), 0);

  // The stamp: year little-endian, then one byte each, ending the record.
  const TTime stamp = get_ttime(device.last_update_);
  EXPECT_EQ(word_at(record, 170), stamp.year);
  const unsigned char rest[] = {stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second};
  EXPECT_EQ(std::memcmp(record + 172, rest, sizeof rest), 0);
}

TEST_F(RecordBytes, PackedStructureReadsAtAnOddAddress) {
  // The same bytes read through the packed structure itself: the compiler
  // must use unaligned loads for every member (ARM faults or misreads on
  // some aligned-only instructions otherwise).
  alignas(8) unsigned char buffer[sizeof(AcrelADW300_Data_t) + 1];
  std::memcpy(buffer + 1, host.sent.back().bytes.data(), sizeof(AcrelADW300_Data_t));
  const auto* record = reinterpret_cast<const AcrelADW300_Data_t*>(buffer + 1);
  static_assert(alignof(AcrelADW300_Data_t) == 1, "the record is packed");

  // Members are read into values first: gtest binds its arguments to
  // references, and a reference to a packed member may be misaligned.
  const uint32_t device_id = record->device_id;
  const int16_t temperature = record->temperature_n;
  const uint16_t power_factor = record->power_factor[0];
  const uint16_t year = record->update_time.year;
  EXPECT_EQ(device_id, kDeviceId);
  EXPECT_EQ(temperature, -10);
  EXPECT_EQ(word_pair_value(record->active_power[0]), 70000);
  EXPECT_EQ(word_pair_value(record->reactive_power[0]), -1);
  EXPECT_EQ(power_factor, 65535);
  EXPECT_EQ(word_pair_value(record->total_energy[0]), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(word_pair_value(record->phase_c_energy[kEnergyCounters - 1]), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(year, get_ttime(device.last_update_).year);
  EXPECT_EQ(std::memcmp(record, &device.data_, sizeof(AcrelADW300_Data_t)), 0);
}

}  // namespace
