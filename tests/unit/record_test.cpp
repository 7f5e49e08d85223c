// The stored 177-byte record: its layout, how a 32-bit quantity is read back
// from its two register words, and the host's packed time stamp.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "adw300/record.h"
#include "host/ttime.h"
#include "tests/support/record_layout.h"

namespace {

std::vector<unsigned char> bytes_of(const AcrelADW300_Data_t& record, std::size_t offset, std::size_t count) {
  const auto* first = reinterpret_cast<const unsigned char*>(&record) + offset;
  return {first, first + count};
}

TEST(Record, HasTheStoredSizeAndOffsets) {
  using Rec = AcrelADW300_Data_t;
  EXPECT_EQ(sizeof(Rec), 177u);
  // Each field of the structure where the stored layout holds its register.
  EXPECT_EQ(offsetof(Rec, pt_ratio), record_offset_of_register(14));
  EXPECT_EQ(offsetof(Rec, ct_ratio), record_offset_of_register(15));
  EXPECT_EQ(offsetof(Rec, temperature_n), record_offset_of_register(16));
  EXPECT_EQ(offsetof(Rec, phase_voltage), record_offset_of_register(20));
  EXPECT_EQ(offsetof(Rec, line_voltage), record_offset_of_register(23));
  EXPECT_EQ(offsetof(Rec, phase_current), record_offset_of_register(26));
  EXPECT_EQ(offsetof(Rec, current_vector_sum), record_offset_of_register(29));
  EXPECT_EQ(offsetof(Rec, active_power), record_offset_of_register(30));
  EXPECT_EQ(offsetof(Rec, reactive_power), record_offset_of_register(38));
  EXPECT_EQ(offsetof(Rec, apparent_power), record_offset_of_register(46));
  EXPECT_EQ(offsetof(Rec, power_factor), record_offset_of_register(54));
  EXPECT_EQ(offsetof(Rec, di_state), record_offset_of_register(58));
  EXPECT_EQ(offsetof(Rec, frequency), record_offset_of_register(59));
  EXPECT_EQ(offsetof(Rec, total_energy), record_offset_of_register(60));
  EXPECT_EQ(offsetof(Rec, phase_a_energy), record_offset_of_register(70));
  EXPECT_EQ(offsetof(Rec, phase_b_energy), record_offset_of_register(80));
  EXPECT_EQ(offsetof(Rec, phase_c_energy), record_offset_of_register(90));
  EXPECT_EQ(record_offset_of_register(99) + 2, offsetof(Rec, update_time));
  EXPECT_EQ(offsetof(Rec, update_time), 170u);
  // The seconds byte of the stamp is the record's last byte.
  EXPECT_EQ(offsetof(AcrelADW300_Data_t, update_time) + offsetof(TTime, second), 176u);
}

// A 32-bit quantity is two native 16-bit words, the lower register (the high
// half) first; the value is two's complement.
struct WordPairCase {
  uint16_t high;
  uint16_t low;
  unsigned char bytes[4];  // at the pair's offset on the little-endian controller
  int32_t value;
};

constexpr WordPairCase kWordPairCases[] = {
    {0x0001, 0x1170, {0x01, 0x00, 0x70, 0x11}, 70000},  // phase A active power of 70 kW
    {0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
    {0x8000, 0x0000, {0x00, 0x80, 0x00, 0x00}, std::numeric_limits<int32_t>::min()},
    {0x7FFF, 0xFFFF, {0xFF, 0x7F, 0xFF, 0xFF}, std::numeric_limits<int32_t>::max()},
    {0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00}, 0},
    {0x0000, 0xFFFF, {0x00, 0x00, 0xFF, 0xFF}, 65535},  // the low word is never sign-extended
    {0xFFFF, 0x0000, {0xFF, 0xFF, 0x00, 0x00}, -65536},
    {0x0001, 0x0000, {0x01, 0x00, 0x00, 0x00}, 65536},
};

TEST(Record, WordPairsKeepRegisterOrderAndReadAsSigned) {
  for (const WordPairCase& c : kWordPairCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "high 0x" << c.high << " low 0x" << c.low);
    EXPECT_EQ(word_pair_value(c.high, c.low), c.value);

    // Stored as the two registers arrive: first in active power A
    // (registers 30-31), last in the last phase C energy counter (98-99).
    AcrelADW300_Data_t record{};
    const uint16_t words[2] = {c.high, c.low};
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + record_offset_of_register(30), words, sizeof words);
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + record_offset_of_register(98), words, sizeof words);
    EXPECT_EQ(bytes_of(record, record_offset_of_register(30), 4), std::vector<unsigned char>(c.bytes, c.bytes + 4));
    EXPECT_EQ(word_pair_value(record.active_power[0]), c.value);
    EXPECT_EQ(word_pair_value(record.phase_c_energy[kEnergyCounters - 1]), c.value);
  }
}

TEST(Record, SixteenBitFieldsHaveTheirOwnSignedness) {
  AcrelADW300_Data_t record{};
  const uint16_t temperature = 0xFFF6;   // register 16: -1.0 degC in 0.1 degC
  const uint16_t power_factor = 0xFFFF;  // register 54: 65.535, power factors are unsigned
  std::memcpy(reinterpret_cast<unsigned char*>(&record) + record_offset_of_register(16), &temperature, 2);
  std::memcpy(reinterpret_cast<unsigned char*>(&record) + record_offset_of_register(54), &power_factor, 2);
  // Copies: gtest binds references, and a reference to a packed member may be misaligned.
  EXPECT_EQ(int16_t{record.temperature_n}, -10);
  EXPECT_EQ(uint16_t{record.power_factor[0]}, 65535);
  EXPECT_EQ(record_word(record, record_offset_of_register(16)), 0xFFF6);
  EXPECT_EQ(record_word(record, record_offset_of_register(54)), 0xFFFF);
}

TEST(Record, DeviceIdIsLittleEndian) {
  AcrelADW300_Data_t record{};
  record.device_id = 0x04030201;
  EXPECT_EQ(bytes_of(record, 0, 4), (std::vector<unsigned char>{0x01, 0x02, 0x03, 0x04}));
}

TEST(TimeStamp, PacksLocalTimeAsBinaryBytes) {
  using boost::gregorian::date;
  using boost::posix_time::ptime;
  using boost::posix_time::time_duration;

  AcrelADW300_Data_t record{};
  record.update_time = get_ttime(ptime(date(2024, 3, 7), time_duration(9, 5, 30)));
  EXPECT_EQ(bytes_of(record, 170, 7), (std::vector<unsigned char>{0xE8, 0x07, 0x03, 0x07, 0x09, 0x05, 0x1E}));

  record.update_time = get_ttime(ptime(date(1999, 12, 31), time_duration(23, 59, 59)));
  EXPECT_EQ(bytes_of(record, 170, 7), (std::vector<unsigned char>{0xCF, 0x07, 12, 31, 23, 59, 59}));
}

TEST(TimeStamp, NotADateTimeGivesZeros) {
  const TTime stamp = get_ttime(boost::posix_time::ptime());
  const unsigned char zeros[sizeof(TTime)] = {};
  EXPECT_EQ(std::memcmp(&stamp, zeros, sizeof stamp), 0);
}

}  // namespace
