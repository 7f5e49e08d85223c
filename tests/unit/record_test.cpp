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

namespace {

std::vector<unsigned char> bytes_of(const AcrelADW300_Data_t& record, std::size_t offset, std::size_t count) {
  const auto* first = reinterpret_cast<const unsigned char*>(&record) + offset;
  return {first, first + count};
}

TEST(Record, HasTheStoredSizeAndOffsets) {
  EXPECT_EQ(sizeof(AcrelADW300_Data_t), 177u);
  EXPECT_EQ(offsetof(AcrelADW300_Data_t, active_power), 30u);
  EXPECT_EQ(offsetof(AcrelADW300_Data_t, power_factor), 78u);
  EXPECT_EQ(offsetof(AcrelADW300_Data_t, total_energy), 90u);
  EXPECT_EQ(offsetof(AcrelADW300_Data_t, update_time), 170u);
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

    // Stored as the two registers arrive: first in active power A (offset
    // 30), last in the last phase C energy counter (offset 166).
    AcrelADW300_Data_t record{};
    const uint16_t words[2] = {c.high, c.low};
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + 30, words, sizeof words);
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + 166, words, sizeof words);
    EXPECT_EQ(bytes_of(record, 30, 4), std::vector<unsigned char>(c.bytes, c.bytes + 4));
    EXPECT_EQ(word_pair_value(record.active_power[0]), c.value);
    EXPECT_EQ(word_pair_value(record.phase_c_energy[kEnergyCounters - 1]), c.value);
  }
}

TEST(Record, SixteenBitFieldsHaveTheirOwnSignedness) {
  AcrelADW300_Data_t record{};
  const uint16_t temperature = 0xFFF6;   // register 16: -1.0 degC in 0.1 degC
  const uint16_t power_factor = 0xFFFF;  // register 54: 65.535, power factors are unsigned
  std::memcpy(reinterpret_cast<unsigned char*>(&record) + 8, &temperature, 2);
  std::memcpy(reinterpret_cast<unsigned char*>(&record) + 78, &power_factor, 2);
  EXPECT_EQ(record.temperature_n, -10);
  EXPECT_EQ(record.power_factor[0], 65535);
  EXPECT_EQ(record_word(record, 8), 0xFFF6);
  EXPECT_EQ(record_word(record, 78), 0xFFFF);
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
