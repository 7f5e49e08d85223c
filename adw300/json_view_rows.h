// The rows of the meter's JSON view, in the order they are written: the key
// clients see, where the raw value sits in the record, how it is read and how
// it is scaled. The keys are an external interface; keep them byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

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
  const char* key;  // UTF-8
  uint16_t offset;  // byte offset of the field in the record
  RawRead read;
  RowKind kind;
  Ratios ratios;
  int32_t divisor;  // 1 where the row does not divide
  uint8_t bit;      // digital-input bit; 0 for other rows
};

// The two ratio rows come first: every scaled row reads them back from the
// view, not from the record.
constexpr const char kVoltageRatioKey[] = "电压变比";
constexpr const char kCurrentRatioKey[] = "电流变比";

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

constexpr Row ratio_row(const char* key, std::size_t offset) {
  return {key, static_cast<uint16_t>(offset), RawRead::kU16, RowKind::kRatio, Ratios::kNone, 1, 0};
}
constexpr Row real_row(const char* key, std::size_t offset, RawRead read, int32_t divisor) {
  return {key, static_cast<uint16_t>(offset), read, RowKind::kReal, Ratios::kNone, divisor, 0};
}
constexpr Row scaled_row(const char* key, std::size_t offset, RawRead read, Ratios ratios, int32_t divisor) {
  return {key, static_cast<uint16_t>(offset), read, RowKind::kInteger, ratios, divisor, 0};
}
constexpr Row di_row(const char* key, uint8_t bit) {
  return {key, offsetof(AcrelADW300_Data_t, di_state), RawRead::kU16, RowKind::kDiBit, Ratios::kNone, 1, bit};
}
constexpr Row time_row(const char* key) {
  return {key, offsetof(AcrelADW300_Data_t, update_time), RawRead::kStamp, RowKind::kTime, Ratios::kNone, 1, 0};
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

// clang-format off
constexpr Row kRows[] = {
    ratio_row(kVoltageRatioKey, offsetof(AcrelADW300_Data_t, pt_ratio)),
    ratio_row(kCurrentRatioKey, offsetof(AcrelADW300_Data_t, ct_ratio)),
    real_row("N相温度", offsetof(AcrelADW300_Data_t, temperature_n), RawRead::kS16, kTemperatureDivisor),
    scaled_row("A相电压", word_at(kPhaseVoltageField, 0), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("B相电压", word_at(kPhaseVoltageField, 1), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("C相电压", word_at(kPhaseVoltageField, 2), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("AB线电压", word_at(kLineVoltageField, 0), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("BC线电压", word_at(kLineVoltageField, 1), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("CA线电压", word_at(kLineVoltageField, 2), kU16, Ratios::kVoltage, kVoltageDivisor),
    scaled_row("A相电流", word_at(kPhaseCurrentField, 0), kU16, Ratios::kCurrent, kCurrentDivisor),
    scaled_row("B相电流", word_at(kPhaseCurrentField, 1), kU16, Ratios::kCurrent, kCurrentDivisor),
    scaled_row("C相电流", word_at(kPhaseCurrentField, 2), kU16, Ratios::kCurrent, kCurrentDivisor),
    scaled_row("三相电流失量和", offsetof(AcrelADW300_Data_t, current_vector_sum), kU16, Ratios::kCurrent, kCurrentDivisor),
    scaled_row("A相有功功率", pair_at(kActivePowerField, 0), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("B相有功功率", pair_at(kActivePowerField, 1), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("C相有功功率", pair_at(kActivePowerField, 2), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("总有功功率", pair_at(kActivePowerField, 3), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("A相无功功率", pair_at(kReactivePowerField, 0), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("B相无功功率", pair_at(kReactivePowerField, 1), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("C相无功功率", pair_at(kReactivePowerField, 2), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("总无功功率", pair_at(kReactivePowerField, 3), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("A相视在功率", pair_at(kApparentPowerField, 0), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("B相视在功率", pair_at(kApparentPowerField, 1), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("C相视在功率", pair_at(kApparentPowerField, 2), kPair, Ratios::kBoth, kPowerDivisor),
    scaled_row("总视在功率", pair_at(kApparentPowerField, 3), kPair, Ratios::kBoth, kPowerDivisor),
    real_row("A相功率因数", word_at(kPowerFactorField, 0), kU16, kPowerFactorDivisor),
    real_row("B相功率因数", word_at(kPowerFactorField, 1), kU16, kPowerFactorDivisor),
    real_row("C相功率因数", word_at(kPowerFactorField, 2), kU16, kPowerFactorDivisor),
    real_row("总功率因数", word_at(kPowerFactorField, 3), kU16, kPowerFactorDivisor),
    di_row("DI1", 0),
    di_row("DI2", 1),
    di_row("DI3", 2),
    di_row("DI4", 3),
    real_row("电源频率", offsetof(AcrelADW300_Data_t, frequency), kU16, kFrequencyDivisor),
    scaled_row("组合有功总电能", pair_at(kTotalEnergyField, 0), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("正向有功电能", pair_at(kTotalEnergyField, 1), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("反向有功电能", pair_at(kTotalEnergyField, 2), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("正向无功电能", pair_at(kTotalEnergyField, 3), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("反向无功电能", pair_at(kTotalEnergyField, 4), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("A相有功总电能", pair_at(kEnergyAField, 0), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("A相正向有功电能", pair_at(kEnergyAField, 1), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("A相反向有功电能", pair_at(kEnergyAField, 2), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("A相正向无功电能", pair_at(kEnergyAField, 3), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("A相反向无功电能", pair_at(kEnergyAField, 4), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("B相有功总电能", pair_at(kEnergyBField, 0), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("B相正向有功电能", pair_at(kEnergyBField, 1), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("B相反向有功电能", pair_at(kEnergyBField, 2), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("B相正向无功电能", pair_at(kEnergyBField, 3), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("B相反向无功电能", pair_at(kEnergyBField, 4), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("C相有功总电能", pair_at(kEnergyCField, 0), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("C相正向有功电能", pair_at(kEnergyCField, 1), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("C相反向有功电能", pair_at(kEnergyCField, 2), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("C相正向无功电能", pair_at(kEnergyCField, 3), kPair, Ratios::kBoth, kEnergyDivisor),
    scaled_row("C相反向无功电能", pair_at(kEnergyCField, 4), kPair, Ratios::kBoth, kEnergyDivisor),
    time_row("更新时间"),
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
  return read == RawRead::kWordPair ? 4 : read == RawRead::kStamp ? sizeof(TTime) : 2;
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

static_assert(kRowCount == 55, "the view has 55 members");
static_assert(ratio_read_backs() == 74, "6 voltage rows, 4 current rows, 32 power and energy rows");
static_assert(rows_are_consistent(), "ratio rows first; every field inside the record");

}  // namespace json_view
