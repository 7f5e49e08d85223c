// The meter's values from a record, against figures worked out by hand: a
// small current or power keeps its decimals where the view's integer
// arithmetic drops them, the signed rows keep their sign, and the product of
// a 32-bit raw value with the largest ratios stays exact.
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "adw300/json_view_rows.h"
#include "adw300/record.h"
#include "runner/meter/meter_values.h"

namespace {

using runner::decimal_text;

// A signed 32-bit quantity as the meter sends it, high word first.
WordPair pair_of(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  return {static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits & 0xFFFFu)};
}

struct Case {
  const char* name;
  void (*fill)(AcrelADW300_Data_t& record);
  // Row name -> the value as text.
  std::vector<std::pair<const char*, const char*>> values;
};

// clang-format off
const Case kCases[] = {
    {"CT 1 and small currents: the view shows 0 kW, the values do not",
     [](AcrelADW300_Data_t& r) {
       r.pt_ratio = 1;
       r.ct_ratio = 1;
       r.phase_voltage[0] = 2301;
       r.phase_current[0] = 334;
       r.phase_current[1] = 298;
       r.phase_current[2] = 5;
       r.active_power[0] = pair_of(689);
       r.active_power[1] = pair_of(12);
       r.active_power[2] = pair_of(999);
       r.active_power[3] = pair_of(1700);
     },
     {{"voltage_ratio", "1"}, {"current_ratio", "1"}, {"voltage_a", "230.1"},
      {"current_a", "3.34"}, {"current_b", "2.98"}, {"current_c", "0.05"},
      {"active_power_a", "0.689"}, {"active_power_b", "0.012"}, {"active_power_c", "0.999"},
      {"active_power_total", "1.7"}}},
    {"reverse active and negative reactive power, a temperature below zero",
     [](AcrelADW300_Data_t& r) {
       r.pt_ratio = 1;
       r.ct_ratio = 10;
       r.temperature_n = -53;
       r.active_power[0] = pair_of(-1500);
       r.active_power[3] = pair_of(-1234);
       r.reactive_power[1] = pair_of(-85);
       r.reactive_power[3] = pair_of(-1);
     },
     {{"temperature_n", "-5.3"}, {"active_power_a", "-15"}, {"active_power_total", "-12.34"},
      {"reactive_power_b", "-0.85"}, {"reactive_power_total", "-0.01"}, {"reactive_power_a", "0"}}},
    {"an energy counter whose product with PT x CT passes 2^32",
     [](AcrelADW300_Data_t& r) {
       r.pt_ratio = 220;
       r.ct_ratio = 600;
       r.total_energy[1] = pair_of(123456789);
       r.phase_c_energy[1] = pair_of(1);
     },
     {{"energy_active_import", "162962961480"}, {"energy_active_import_c", "1320"}}},
    {"the largest ratios the registers hold, with the extreme raw values",
     [](AcrelADW300_Data_t& r) {
       r.pt_ratio = 65535;
       r.ct_ratio = 65535;
       r.phase_voltage[2] = 65535;
       r.phase_current[1] = 65535;
       r.active_power[3] = pair_of(INT32_MAX);
       r.reactive_power[3] = pair_of(INT32_MIN);
       r.total_energy[1] = pair_of(INT32_MAX);
     },
     {{"voltage_ratio", "65535"}, {"current_ratio", "65535"}, {"voltage_c", "429483622.5"},
      {"current_b", "42948362.25"}, {"active_power_total", "9223090559730712.575"},
      {"reactive_power_total", "-9223090564025548.8"}, {"energy_active_import", "92230905597307125.75"}}},
};
// clang-format on

TEST(MeterValues, RecordsGiveTheirExactValues) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AcrelADW300_Data_t record{};
    c.fill(record);
    runner::RecordBytes bytes;
    std::memcpy(bytes.data(), &record, sizeof record);
    const runner::MeterValues values = runner::values_of_record(bytes);
    for (const auto& [name, text] : c.values) {
      const std::size_t index = json_view::index_of_name(name);
      ASSERT_LT(index, json_view::kRowCount) << name;
      EXPECT_EQ(decimal_text(values[index]), text) << name;
      EXPECT_EQ(decimal_text(runner::row_value(json_view::kRows[index], record)), text) << name;
    }
  }
}

}  // namespace
