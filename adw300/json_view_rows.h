// The rows of the meter's JSON view, in the order they are written: the key
// clients see, the member's ASCII name and unit for tools that cannot use the
// key (CSV columns, metrics, stores), where the raw value sits in the record,
// how it is read and how it is scaled. The keys are an external interface;
// keep them byte for byte. The names and units are one too: they are column
// and series names downstream, so change them only with the docs' table.
//
// Header-only (target adw300_view_rows): it describes the view's format, so
// the runner reads it as a schema of what the plug-in writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adw300/record.h"

namespace json_view {

// How a row's raw value is read from the record.
enum class RawRead : uint8_t {
  kU16,       // one native word, 0..65535
  kS16,       // one native word, two's complement
  kWordPair,  // two words, high word first, signed 32-bit
  kStamp,     // the packed 7-byte time stamp
};

// What a row writes.
enum class RowKind : uint8_t {
  kRatio,    // a transformer ratio, as a real holding a whole number
  kReal,     // raw / divisor in single precision, widened to a real
  kInteger,  // raw x ratios / divisor, truncated toward zero, as an integer
  kDiBit,    // one bit of the digital-input word, the integer 0 or 1
  kTime,     // the time stamp as text "Y-M-D h:m:s"
};

// Which transformer ratios an integer row multiplies by, in this order.
enum class Ratios : uint8_t {
  kNone,
  kVoltage,  // secondary volts to primary volts
  kCurrent,  // secondary amps to primary amps
  kBoth,     // voltage ratio first, then current ratio (powers, energies)
};

struct Row {
  const char* key;   // UTF-8, as the view writes it
  const char* name;  // ASCII: lower case, digits and '_', unique
  const char* unit;  // of the view's value, after scaling; "" for pure numbers
  uint16_t offset;  // byte offset of the field in the record
  RawRead read;
  RowKind kind;
  Ratios ratios;
  int32_t divisor;  // 1 where the row does not divide
  uint8_t bit;      // digital-input bit; 0 for other rows
};

// The two ratio rows come first: every scaled row reads them back from the
// view, not from the record.
inline constexpr const char kVoltageRatioKey[] = "电压变比";
inline constexpr const char kCurrentRatioKey[] = "电流变比";

// Raw units: voltages 0.1 V, currents 0.01 A, powers W/var/VA (shown in
// kW/kvar/kVA), energies 0.01 kWh or kvarh, power factor 0.001, 0.01 Hz.
constexpr int32_t kVoltageDivisor = 10;
constexpr int32_t kCurrentDivisor = 100;
constexpr int32_t kPowerDivisor = 1000;
constexpr int32_t kEnergyDivisor = 100;
constexpr int32_t kTemperatureDivisor = 10;
constexpr int32_t kPowerFactorDivisor = 1000;
constexpr int32_t kFrequencyDivisor = 100;

// Byte offset of element k of a 16-bit or a word-pair array field.
constexpr uint16_t word_at(std::size_t field, std::size_t k) {
  return static_cast<uint16_t>(field + 2 * k);
}
constexpr uint16_t pair_at(std::size_t field, std::size_t k) {
  return static_cast<uint16_t>(field + 4 * k);
}

// Units of the scaled values.
inline constexpr const char kNoUnit[] = "";
inline constexpr const char kVolts[] = "V";
inline constexpr const char kAmperes[] = "A";
inline constexpr const char kKilowatts[] = "kW";
inline constexpr const char kKilovars[] = "kvar";
inline constexpr const char kKilovoltAmperes[] = "kVA";
inline constexpr const char kHertz[] = "Hz";
inline constexpr const char kKilowattHours[] = "kWh";
inline constexpr const char kKilovarHours[] = "kvarh";
inline constexpr const char kCelsius[] = "°C";

constexpr Row ratio_row(const char* key, const char* name, std::size_t offset) {
  return {key, name, kNoUnit, static_cast<uint16_t>(offset), RawRead::kU16, RowKind::kRatio, Ratios::kNone, 1, 0};
}
constexpr Row real_row(const char* key, const char* name, const char* unit, std::size_t offset, RawRead read,
                       int32_t divisor) {
  return {key, name, unit, static_cast<uint16_t>(offset), read, RowKind::kReal, Ratios::kNone, divisor, 0};
}
constexpr Row scaled_row(const char* key, const char* name, const char* unit, std::size_t offset, RawRead read,
                         Ratios ratios, int32_t divisor) {
  return {key, name, unit, static_cast<uint16_t>(offset), read, RowKind::kInteger, ratios, divisor, 0};
}
constexpr Row di_row(const char* key, const char* name, uint8_t bit) {
  return {key,          name, kNoUnit, offsetof(AcrelADW300_Data_t, di_state), RawRead::kU16, RowKind::kDiBit,
          Ratios::kNone, 1,   bit};
}
constexpr Row time_row(const char* key, const char* name) {
  return {key, name, kNoUnit, offsetof(AcrelADW300_Data_t, update_time), RawRead::kStamp, RowKind::kTime,
          Ratios::kNone, 1, 0};
}

constexpr std::size_t kPhaseVoltageField = offsetof(AcrelADW300_Data_t, phase_voltage);
constexpr std::size_t kLineVoltageField = offsetof(AcrelADW300_Data_t, line_voltage);
constexpr std::size_t kPhaseCurrentField = offsetof(AcrelADW300_Data_t, phase_current);
constexpr std::size_t kActivePowerField = offsetof(AcrelADW300_Data_t, active_power);
constexpr std::size_t kReactivePowerField = offsetof(AcrelADW300_Data_t, reactive_power);
constexpr std::size_t kApparentPowerField = offsetof(AcrelADW300_Data_t, apparent_power);
constexpr std::size_t kPowerFactorField = offsetof(AcrelADW300_Data_t, power_factor);
constexpr std::size_t kTotalEnergyField = offsetof(AcrelADW300_Data_t, total_energy);
constexpr std::size_t kEnergyAField = offsetof(AcrelADW300_Data_t, phase_a_energy);
constexpr std::size_t kEnergyBField = offsetof(AcrelADW300_Data_t, phase_b_energy);
constexpr std::size_t kEnergyCField = offsetof(AcrelADW300_Data_t, phase_c_energy);

constexpr RawRead kU16 = RawRead::kU16;
constexpr RawRead kPair = RawRead::kWordPair;

// Inline: one table in the whole program. row_of_key and row_of_name return
// pointers into it; a copy per translation unit would make a pointer from
// one file meaningless against kRows in another (unoptimised builds).
// index_of_name gives a row's place.
// clang-format off
inline constexpr Row kRows[] = {
    ratio_row(kVoltageRatioKey, "voltage_ratio", offsetof(AcrelADW300_Data_t, pt_ratio)),
    ratio_row(kCurrentRatioKey, "current_ratio", offsetof(AcrelADW300_Data_t, ct_ratio)),
    real_row("N相温度", "temperature_n", kCelsius, offsetof(AcrelADW300_Data_t, temperature_n), RawRead::kS16, kTemperatureDivisor),
    scaled_row("A相电压", "voltage_a", kVolts, word_at(kPhaseVoltageField, 0), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("B相电压", "voltage_b", kVolts, word_at(kPhaseVoltageField, 1), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("C相电压", "voltage_c", kVolts, word_at(kPhaseVoltageField, 2), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("AB线电压", "line_voltage_ab", kVolts, word_at(kLineVoltageField, 0), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("BC线电压", "line_voltage_bc", kVolts, word_at(kLineVoltageField, 1), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("CA线电压", "line_voltage_ca", kVolts, word_at(kLineVoltageField, 2), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("A相电流", "current_a", kAmperes, word_at(kPhaseCurrentField, 0), kU16, Ratios::kCurrent, kCurrentDivisor),
    scaled_row("B相电流", "current_b", kAmperes, word_at(kPhaseCurrentField, 1), kU16, Ratios::kCurrent, kCurrentDivisor),
    scaled_row("C相电流", "current_c", kAmperes, word_at(kPhaseCurrentField, 2), kU16, Ratios::kCurrent, kCurrentDivisor),
    scaled_row("三相电流失量和", "current_vector_sum", kAmperes, offsetof(AcrelADW300_Data_t, current_vector_sum), kU16, Ratios::kCurrent, kCurrentDivisor),
    scaled_row("A相有功功率", "active_power_a", kKilowatts, pair_at(kActivePowerField, 0), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("B相有功功率", "active_power_b", kKilowatts, pair_at(kActivePowerField, 1), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("C相有功功率", "active_power_c", kKilowatts, pair_at(kActivePowerField, 2), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("总有功功率", "active_power_total", kKilowatts, pair_at(kActivePowerField, 3), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("A相无功功率", "reactive_power_a", kKilovars, pair_at(kReactivePowerField, 0), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("B相无功功率", "reactive_power_b", kKilovars, pair_at(kReactivePowerField, 1), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("C相无功功率", "reactive_power_c", kKilovars, pair_at(kReactivePowerField, 2), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("总无功功率", "reactive_power_total", kKilovars, pair_at(kReactivePowerField, 3), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("A相视在功率", "apparent_power_a", kKilovoltAmperes, pair_at(kApparentPowerField, 0), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("B相视在功率", "apparent_power_b", kKilovoltAmperes, pair_at(kApparentPowerField, 1), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("C相视在功率", "apparent_power_c", kKilovoltAmperes, pair_at(kApparentPowerField, 2), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("总视在功率", "apparent_power_total", kKilovoltAmperes, pair_at(kApparentPowerField, 3), kPair, Ratios::kBoth, kPowerDivisor),
    real_row("A相功率因数", "power_factor_a", kNoUnit, word_at(kPowerFactorField, 0), kU16, kPowerFactorDivisor),
    real_row("B相功率因数", "power_factor_b", kNoUnit, word_at(kPowerFactorField, 1), kU16, kPowerFactorDivisor),
    real_row("C相功率因数", "power_factor_c", kNoUnit, word_at(kPowerFactorField, 2), kU16, kPowerFactorDivisor),
    real_row("总功率因数", "power_factor_total", kNoUnit, word_at(kPowerFactorField, 3), kU16, kPowerFactorDivisor),
    di_row("DI1", "di1", 0),
    di_row("DI2", "di2", 1),
    di_row("DI3", "di3", 2),
    di_row("DI4", "di4", 3),
    real_row("电源频率", "frequency", kHertz, offsetof(AcrelADW300_Data_t, frequency), kU16, kFrequencyDivisor),
    scaled_row("组合有功总电能", "energy_active_combined", kKilowattHours, pair_at(kTotalEnergyField, 0), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("正向有功电能", "energy_active_import", kKilowattHours, pair_at(kTotalEnergyField, 1), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("反向有功电能", "energy_active_export", kKilowattHours, pair_at(kTotalEnergyField, 2), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("正向无功电能", "energy_reactive_import", kKilovarHours, pair_at(kTotalEnergyField, 3), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("反向无功电能", "energy_reactive_export", kKilovarHours, pair_at(kTotalEnergyField, 4), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("A相有功总电能", "energy_active_combined_a", kKilowattHours, pair_at(kEnergyAField, 0), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("A相正向有功电能", "energy_active_import_a", kKilowattHours, pair_at(kEnergyAField, 1), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("A相反向有功电能", "energy_active_export_a", kKilowattHours, pair_at(kEnergyAField, 2), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("A相正向无功电能", "energy_reactive_import_a", kKilovarHours, pair_at(kEnergyAField, 3), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("A相反向无功电能", "energy_reactive_export_a", kKilovarHours, pair_at(kEnergyAField, 4), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("B相有功总电能", "energy_active_combined_b", kKilowattHours, pair_at(kEnergyBField, 0), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("B相正向有功电能", "energy_active_import_b", kKilowattHours, pair_at(kEnergyBField, 1), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("B相反向有功电能", "energy_active_export_b", kKilowattHours, pair_at(kEnergyBField, 2), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("B相正向无功电能", "energy_reactive_import_b", kKilovarHours, pair_at(kEnergyBField, 3), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("B相反向无功电能", "energy_reactive_export_b", kKilovarHours, pair_at(kEnergyBField, 4), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("C相有功总电能", "energy_active_combined_c", kKilowattHours, pair_at(kEnergyCField, 0), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("C相正向有功电能", "energy_active_import_c", kKilowattHours, pair_at(kEnergyCField, 1), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("C相反向有功电能", "energy_active_export_c", kKilowattHours, pair_at(kEnergyCField, 2), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("C相正向无功电能", "energy_reactive_import_c", kKilovarHours, pair_at(kEnergyCField, 3), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("C相反向无功电能", "energy_reactive_export_c", kKilovarHours, pair_at(kEnergyCField, 4), kPair, Ratios::kBoth, kEnergyDivisor),
    time_row("更新时间", "update_time"),
};
// clang-format on

constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];

// How often one rebuild reads a ratio back from the view.
constexpr std::size_t ratio_read_backs() {
  std::size_t n = 0;
  for (const Row& row : kRows) {
    if (row.ratios == Ratios::kVoltage || row.ratios == Ratios::kCurrent) n += 1;
    if (row.ratios == Ratios::kBoth) n += 2;
  }
  return n;
}

constexpr std::size_t raw_width(RawRead read) {
  return read == RawRead::kWordPair ? 4 : read == RawRead::kStamp ? sizeof(HostTimeStamp) : 2;
}

constexpr bool rows_are_consistent() {
  // The ratios are read back, so they must be written before any scaled row.
  if (kRows[0].key != kVoltageRatioKey || kRows[1].key != kCurrentRatioKey) return false;
  for (const Row& row : kRows) {
    if (row.offset + raw_width(row.read) > sizeof(AcrelADW300_Data_t)) return false;
    if (row.divisor < 1) return false;
    if ((row.kind == RowKind::kInteger) != (row.ratios != Ratios::kNone)) return false;
    if ((row.kind == RowKind::kTime) != (row.read == RawRead::kStamp)) return false;
  }
  return true;
}

constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// Names serve as CSV columns, metric and database names: a lower-case letter,
// then lower-case letters, digits and '_'.
constexpr bool is_plain_name(const char* name) {
  if (!(*name >= 'a' && *name <= 'z')) return false;
  for (; *name != '\0'; ++name) {
    if (!((*name >= 'a' && *name <= 'z') || (*name >= '0' && *name <= '9') || *name == '_')) return false;
  }
  return true;
}

constexpr bool names_are_plain_and_unique() {
  for (std::size_t i = 0; i < kRowCount; ++i) {
    if (!is_plain_name(kRows[i].name)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (same_text(kRows[i].name, kRows[j].name) || same_text(kRows[i].key, kRows[j].key)) return false;
    }
  }
  return true;
}

// The row of a view member, or null.
constexpr const Row* row_of_key(std::string_view key) {
  for (const Row& row : kRows) {
    if (key == row.key) return &row;
  }
  return nullptr;
}
constexpr const Row* row_of_name(std::string_view name) {
  for (const Row& row : kRows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}
// The row's place in kRows, kRowCount for none. An index, not an address:
// usable in constant expressions in every build (an inline variable's
// address compared with null is not, under UBSan).
constexpr std::size_t index_of_name(std::string_view name) {
  for (std::size_t i = 0; i < kRowCount; ++i) {
    if (name == kRows[i].name) return i;
  }
  return kRowCount;
}

static_assert(kRowCount == 55, "the view has 55 members");
static_assert(names_are_plain_and_unique(), "names: [a-z][a-z0-9_]*, each once; keys each once");
static_assert(ratio_read_backs() == 74, "6 voltage rows, 4 current rows, 32 power and energy rows");
static_assert(rows_are_consistent(), "ratio rows first; every field inside the record");

}  // namespace json_view
