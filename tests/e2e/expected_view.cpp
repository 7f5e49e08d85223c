/*
 * Computes, without the plug-in, what a view of the simulated meter should hold for a given
 * register table. kRows lists each view member with its register, how its raw value is read and
 * how it is scaled. raw_value reads one or two words for a row. expected_values renders each
 * member as exact decimal text, keyed by the row name from json_view::row_of_key. expected_view
 * builds the JSON view: floats for ratios and plain reals, and truncated integers for values
 * scaled by the PT and CT ratios. Both read PT and CT from the table's ratio registers.
 */
#include "expected_view.h"

#include <cstdint>
#include <cstdlib>

#include "adw300/json_view_rows.h"

namespace e2e {

namespace {

// kPair reads two registers through sim::get_pair, giving a value of up to 32 bits.
enum class Read { kU16, kS16, kPair };
enum class Scale {
  kRatio,    // the raw ratio as a real
  kReal,     // raw / divisor in single precision
  kVoltage,  // raw x PT / divisor
  kCurrent,  // raw x CT / divisor
  kBoth,     // raw x PT x CT / divisor
  kBit,      // bit `divisor` of the raw word
};

// divisor is a power of ten for the scaling kinds and a bit index for kBit.
struct Row {
  const char* key;
  int reg;
  Read read;
  Scale scale;
  int divisor;
};

// The meter's register map and the units of its registers: 0.1 V, 0.01 A,
// W, 0.001, 0.01 Hz, 0.01 kWh; shown in V, A, kW, 1, Hz, kWh.
constexpr Row kRows[] = {
    {"电压变比", 14, Read::kU16, Scale::kRatio, 1},
    {"电流变比", 15, Read::kU16, Scale::kRatio, 1},
    {"N相温度", 16, Read::kS16, Scale::kReal, 10},
    {"A相电压", 20, Read::kU16, Scale::kVoltage, 10},
    {"B相电压", 21, Read::kU16, Scale::kVoltage, 10},
    {"C相电压", 22, Read::kU16, Scale::kVoltage, 10},
    {"AB线电压", 23, Read::kU16, Scale::kVoltage, 10},
    {"BC线电压", 24, Read::kU16, Scale::kVoltage, 10},
    {"CA线电压", 25, Read::kU16, Scale::kVoltage, 10},
    {"A相电流", 26, Read::kU16, Scale::kCurrent, 100},
    {"B相电流", 27, Read::kU16, Scale::kCurrent, 100},
    {"C相电流", 28, Read::kU16, Scale::kCurrent, 100},
    {"三相电流失量和", 29, Read::kU16, Scale::kCurrent, 100},
    {"A相有功功率", 30, Read::kPair, Scale::kBoth, 1000},
    {"B相有功功率", 32, Read::kPair, Scale::kBoth, 1000},
    {"C相有功功率", 34, Read::kPair, Scale::kBoth, 1000},
    {"总有功功率", 36, Read::kPair, Scale::kBoth, 1000},
    {"A相无功功率", 38, Read::kPair, Scale::kBoth, 1000},
    {"B相无功功率", 40, Read::kPair, Scale::kBoth, 1000},
    {"C相无功功率", 42, Read::kPair, Scale::kBoth, 1000},
    {"总无功功率", 44, Read::kPair, Scale::kBoth, 1000},
    {"A相视在功率", 46, Read::kPair, Scale::kBoth, 1000},
    {"B相视在功率", 48, Read::kPair, Scale::kBoth, 1000},
    {"C相视在功率", 50, Read::kPair, Scale::kBoth, 1000},
    {"总视在功率", 52, Read::kPair, Scale::kBoth, 1000},
    {"A相功率因数", 54, Read::kU16, Scale::kReal, 1000},
    {"B相功率因数", 55, Read::kU16, Scale::kReal, 1000},
    {"C相功率因数", 56, Read::kU16, Scale::kReal, 1000},
    {"总功率因数", 57, Read::kU16, Scale::kReal, 1000},
    {"DI1", 58, Read::kU16, Scale::kBit, 0},
    {"DI2", 58, Read::kU16, Scale::kBit, 1},
    {"DI3", 58, Read::kU16, Scale::kBit, 2},
    {"DI4", 58, Read::kU16, Scale::kBit, 3},
    {"电源频率", 59, Read::kU16, Scale::kReal, 100},
    {"组合有功总电能", 60, Read::kPair, Scale::kBoth, 100},
    {"正向有功电能", 62, Read::kPair, Scale::kBoth, 100},
    {"反向有功电能", 64, Read::kPair, Scale::kBoth, 100},
    {"正向无功电能", 66, Read::kPair, Scale::kBoth, 100},
    {"反向无功电能", 68, Read::kPair, Scale::kBoth, 100},
    {"A相有功总电能", 70, Read::kPair, Scale::kBoth, 100},
    {"A相正向有功电能", 72, Read::kPair, Scale::kBoth, 100},
    {"A相反向有功电能", 74, Read::kPair, Scale::kBoth, 100},
    {"A相正向无功电能", 76, Read::kPair, Scale::kBoth, 100},
    {"A相反向无功电能", 78, Read::kPair, Scale::kBoth, 100},
    {"B相有功总电能", 80, Read::kPair, Scale::kBoth, 100},
    {"B相正向有功电能", 82, Read::kPair, Scale::kBoth, 100},
    {"B相反向有功电能", 84, Read::kPair, Scale::kBoth, 100},
    {"B相正向无功电能", 86, Read::kPair, Scale::kBoth, 100},
    {"B相反向无功电能", 88, Read::kPair, Scale::kBoth, 100},
    {"C相有功总电能", 90, Read::kPair, Scale::kBoth, 100},
    {"C相正向有功电能", 92, Read::kPair, Scale::kBoth, 100},
    {"C相反向有功电能", 94, Read::kPair, Scale::kBoth, 100},
    {"C相正向无功电能", 96, Read::kPair, Scale::kBoth, 100},
    {"C相反向无功电能", 98, Read::kPair, Scale::kBoth, 100},
};

int64_t raw_value(const sim::RegisterTable& regs, const Row& row) {
  switch (row.read) {
    case Read::kU16:
      return regs[row.reg];
    case Read::kS16:
      // The cast reinterprets the word as signed, so 0xFFFF reads as -1.
      return static_cast<int16_t>(regs[row.reg]);
    case Read::kPair:
      return sim::get_pair(regs, row.reg);
  }
  // Reached only for a Read value outside the enum.
  return 0;
}

// numerator / divisor (a power of ten) as exact decimal text, without
// trailing zeros.
std::string decimal_text(int64_t numerator, int divisor) {
  const bool negative = numerator < 0;
  // Negating in unsigned arithmetic keeps the lowest int64 value from overflowing.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(numerator) : static_cast<uint64_t>(numerator);
  std::string text = std::to_string(magnitude / static_cast<uint64_t>(divisor));
  std::string fraction;
  uint64_t rest = magnitude % static_cast<uint64_t>(divisor);
  // The loop takes one digit per power of ten below divisor. For example, -2301 with divisor 10
  // gives quotient 230 and rest 1, so the fraction is "1" and the text "-230.1"; with divisor 1
  // the loop does not run.
  for (int d = divisor / 10; d >= 1; d /= 10) {
    fraction += static_cast<char>('0' + rest / static_cast<uint64_t>(d));
    rest %= static_cast<uint64_t>(d);
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return (negative && text != "0" ? "-" : "") + text;
}

}  // namespace

std::map<std::string, std::string> expected_values(const sim::RegisterTable& regs) {
  const int64_t pt = regs[sim::kPtRatioRegister];
  const int64_t ct = regs[sim::kCtRatioRegister];
  std::map<std::string, std::string> values;
  for (const Row& row : kRows) {
    const int64_t raw = raw_value(regs, row);
    std::string value;
    switch (row.scale) {
      case Scale::kRatio:
        // A ratio is the raw word written as an integer.
        value = std::to_string(raw);
        break;
      case Scale::kReal:
        value = decimal_text(raw, row.divisor);
        break;
      case Scale::kVoltage:
        // The value is multiplied before dividing, so the text stays exact: 2301 with PT 1 and
        // divisor 10 gives "230.1".
        value = decimal_text(raw * pt, row.divisor);
        break;
      case Scale::kCurrent:
        value = decimal_text(raw * ct, row.divisor);
        break;
      case Scale::kBoth:
        value = decimal_text(raw * pt * ct, row.divisor);
        break;
      case Scale::kBit:
        // divisor serves as the bit index here.
        value = std::to_string((raw >> row.divisor) & 1);
        break;
    }
    // The values are keyed by the row's name from json_view::row_of_key, not by the key itself.
    values[json_view::row_of_key(row.key)->name] = value;
  }
  return values;
}

// The round's time member: kRows has no row for it, so neither function produces it.
const char* const kTimeKey = "更新时间";

Json::Value expected_view(const sim::RegisterTable& regs) {
  // |raw| <= 2^31 and each ratio <= 65535: every product fits in 64 bits.
  const int64_t pt = regs[sim::kPtRatioRegister];
  const int64_t ct = regs[sim::kCtRatioRegister];
  Json::Value view(Json::objectValue);
  for (const Row& row : kRows) {
    const int64_t raw = raw_value(regs, row);
    Json::Value& member = view[row.key];
    switch (row.scale) {
      case Scale::kRatio:
        // Ratios and plain reals pass through float before widening to double, so 4998 / 100
        // becomes the float nearest 49.98, not the double nearest.
        member = static_cast<double>(static_cast<float>(raw));
        break;
      case Scale::kReal:
        member = static_cast<double>(static_cast<float>(raw) / static_cast<float>(row.divisor));
        break;
      case Scale::kVoltage:
        // Integer division truncates toward zero, so 2301 x PT 1 / 10 gives 230 here, while
        // expected_values gives "230.1".
        member = Json::Int64{raw * pt / row.divisor};
        break;
      case Scale::kCurrent:
        member = Json::Int64{raw * ct / row.divisor};
        break;
      case Scale::kBoth:
        member = Json::Int64{raw * pt * ct / row.divisor};
        break;
      case Scale::kBit:
        // The bit index is divisor, so DI3 shifts register 58 right by 2.
        member = static_cast<int>((raw >> row.divisor) & 1);
        break;
    }
  }
  return view;
}

}  // namespace e2e
