// The meter's JSON view: raw words in, members out, and when it is rebuilt.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "adw300/control_codes.h"
#include "tests/support/json.h"
#include "tests/support/meter_fixture.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

using Members = std::vector<std::pair<std::string, Json::Value>>;

// Where the settable clock stands when a test starts: the time of a round
// completed, or a record restored, without moving it.
constexpr char kClockStartText[] = "2024-3-5 7:0:0";

// A 32-bit quantity as the meter sends it: high word in the lower register.
void set_pair(MeterRegisters& regs, int reg, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  regs.reg[reg] = static_cast<uint16_t>(bits >> 16);
  regs.reg[reg + 1] = static_cast<uint16_t>(bits & 0xFFFF);
}

// Checks value and JSON type: a real 50.0 is not the integer 50.
void expect_members(const Json::Value& view, const Members& expected) {
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(view.isMember(key));
    EXPECT_EQ(view[key].type(), value.type());
    EXPECT_EQ(view[key], value);
  }
}

class JsonViewTest : public MeterTest {
 protected:
  // Rewrites words of the record at a byte offset, as the polling copy does.
  void put_words(std::size_t offset, const std::vector<uint16_t>& words) {
    std::memcpy(reinterpret_cast<unsigned char*>(&device.data_) + offset, words.data(), words.size() * 2);
  }

  // Marks a newly completed round and brings the view up to date.
  const Json::Value& render() {
    device.last_update_ = round_time_ + seconds(++rounds_);
    device.GenJsonData();
    return device.json_;
  }

  ptime round_time_{boost::gregorian::date(2024, 3, 5), boost::posix_time::hours(7)};
  int rounds_ = 0;
};

constexpr std::size_t at(std::size_t field, std::size_t index, std::size_t width) {
  return field + index * width;
}
using Rec = AcrelADW300_Data_t;

struct RowCase {
  const char* what;
  uint16_t pt;
  uint16_t ct;
  std::size_t offset;
  std::vector<uint16_t> words;
  Members expected;
};

std::vector<RowCase> row_cases() {
  return {
      {"voltage truncates, not rounds", 1, 1, offsetof(Rec, phase_voltage), {2201}, {{"A相电压", Json::Value(220)}}},
      {"voltage times PT", 100, 1, offsetof(Rec, phase_voltage), {2201}, {{"A相电压", Json::Value(22010)}}},
      {"line voltage product beyond 32 bits",
       65535,
       1,
       at(offsetof(Rec, line_voltage), 2, 2),
       {65535},
       {{"CA线电压", Json::Value(429483622)}}},
      {"current times CT", 1, 40, offsetof(Rec, phase_current), {1234}, {{"A相电流", Json::Value(493)}}},
      {"vector sum scales by CT",
       7,
       3,
       offsetof(Rec, current_vector_sum),
       {999},
       {{"三相电流失量和", Json::Value(29)}}},
      {"negative power truncates toward zero",
       1,
       1,
       offsetof(Rec, active_power),
       {0xFFFF, 0xFA24},
       {{"A相有功功率", Json::Value(-1)}}},
      {"negative energy truncates toward zero",
       1,
       1,
       at(offsetof(Rec, total_energy), 2, 4),
       {0xFFFF, 0xFF6A},
       {{"反向有功电能", Json::Value(-1)}}},
      {"high word 0x8000 is negative",
       1,
       1,
       at(offsetof(Rec, apparent_power), 3, 4),
       {0x8000, 0x0000},
       {{"总视在功率", Json::Value(-2147483)}}},
      {"largest positive energy with largest ratios",
       65535,
       65535,
       offsetof(Rec, total_energy),
       {0x7FFF, 0xFFFF},
       {{"组合有功总电能", Json::Value(Json::Int64{92230905597307125})}}},
      {"most negative energy with largest ratios",
       65535,
       65535,
       at(offsetof(Rec, phase_c_energy), 4, 4),
       {0x8000, 0x0000},
       {{"C相反向无功电能", Json::Value(Json::Int64{-92230905640255488})}}},
      {"negative temperature", 1, 1, offsetof(Rec, temperature_n), {0xFFC9}, {{"N相温度", Json::Value(-5.5)}}},
      {"temperature in single precision",
       1,
       1,
       offsetof(Rec, temperature_n),
       {253},
       {{"N相温度", Json::Value(25.299999237060547)}}},
      {"whole frequency stays real", 1, 1, offsetof(Rec, frequency), {5000}, {{"电源频率", Json::Value(50.0)}}},
      {"frequency in single precision",
       1,
       1,
       offsetof(Rec, frequency),
       {4999},
       {{"电源频率", Json::Value(49.990001678466797)}}},
      {"power factor in single precision",
       1,
       1,
       offsetof(Rec, power_factor),
       {985},
       {{"A相功率因数", Json::Value(0.98500001430511475)}}},
      {"power factor word is unsigned",
       1,
       1,
       at(offsetof(Rec, power_factor), 3, 2),
       {0xFE0C},
       {{"总功率因数", Json::Value(65.036003112792969)}}},
      {"DI bits 0x000A",
       1,
       1,
       offsetof(Rec, di_state),
       {0x000A},
       {{"DI1", Json::Value(0)}, {"DI2", Json::Value(1)}, {"DI3", Json::Value(0)}, {"DI4", Json::Value(1)}}},
      {"DI bits above bit 3 are ignored",
       1,
       1,
       offsetof(Rec, di_state),
       {0xFFF0},
       {{"DI1", Json::Value(0)}, {"DI2", Json::Value(0)}, {"DI3", Json::Value(0)}, {"DI4", Json::Value(0)}}},
      {"ratios are reals holding whole numbers",
       65535,
       300,
       offsetof(Rec, temperature_n),
       {0},
       {{"电压变比", Json::Value(65535.0)}, {"电流变比", Json::Value(300.0)}}},
  };
}

TEST_F(JsonViewTest, RowsScaleRawWords) {
  for (const RowCase& c : row_cases()) {
    SCOPED_TRACE(c.what);
    device.data_ = AcrelADW300_Data_t{};
    device.data_.pt_ratio = c.pt;
    device.data_.ct_ratio = c.ct;
    put_words(c.offset, c.words);
    expect_members(render(), c.expected);
  }
}

// The host contract's own example of its 32-bit arithmetic: 100000 W (words
// 0x0001 0x86A0) times PT 100 times CT 300 is 3 000 000 000, which 32 bits
// wrap to -1294967296, so that contract shows "A相有功功率" as -1294967. The
// view keeps the exact product instead (docs/reliability.md, findings): 3000
// kW, an int. Where an exact member leaves the 32-bit range it is an Int64,
// which a host holding the view's address (803) reads with asLargestInt():
// asInt() throws there, where the wrapped value would have been wrong.
TEST_F(JsonViewTest, ContractWrapExample100000x100x300IsRenderedExact) {
  const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(100000u * 100u * 300u));
  ASSERT_EQ(wrapped, -1294967296);  // what the contract's arithmetic keeps
  constexpr int32_t kWrappedMember = -1294967;

  device.data_.pt_ratio = 100;
  device.data_.ct_ratio = 300;
  put_words(offsetof(Rec, active_power), {0x0001, 0x86A0});
  const Json::Value& view = render();
  EXPECT_EQ(view["A相有功功率"].type(), Json::intValue);
  EXPECT_EQ(view["A相有功功率"], Json::Value(3000000));
  EXPECT_NE(view["A相有功功率"], Json::Value(kWrappedMember));

  // Past 2^31 even after the division: the largest energy counter behind the
  // largest ratios.
  device.data_.pt_ratio = 65535;
  device.data_.ct_ratio = 65535;
  put_words(offsetof(Rec, total_energy), {0x7FFF, 0xFFFF});
  const Json::Value& member = render()["组合有功总电能"];
  EXPECT_FALSE(member.isInt());
  EXPECT_EQ(member.asLargestInt(), Json::Int64{92230905597307125});
  EXPECT_THROW(member.asInt(), Json::LogicError);
}

TEST_F(JsonViewTest, ZeroRatiosZeroEveryScaledMember) {
  std::memset(static_cast<void*>(&device.data_), 0x5A, sizeof device.data_);
  device.data_.pt_ratio = 0;
  device.data_.ct_ratio = 0;
  const Json::Value& view = render();

  expect_members(view, {{"电压变比", Json::Value(0.0)}, {"电流变比", Json::Value(0.0)}});
  int scaled = 0;
  for (auto it = view.begin(); it != view.end(); ++it) {
    const std::string key = it.name();
    if (it->type() != Json::intValue || key.rfind("DI", 0) == 0) continue;
    SCOPED_TRACE(key);
    EXPECT_EQ(*it, Json::Value(0));
    ++scaled;
  }
  EXPECT_EQ(scaled, 6 + 4 + 12 + 20);  // voltages, currents, powers, energies
  EXPECT_NE(view["N相温度"], Json::Value(0.0));
}

TEST_F(JsonViewTest, TimeTextIsPlainDecimal) {
  const struct {
    TTime stamp;
    const char* text;
  } cases[] = {
      {{2024, 3, 5, 7, 4, 9}, "2024-3-5 7:4:9"},
      {{0, 0, 0, 0, 0, 0}, "0-0-0 0:0:0"},
      {{1999, 12, 31, 23, 59, 59}, "1999-12-31 23:59:59"},
      {{65535, 255, 255, 255, 255, 255}, "65535-255-255 255:255:255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    device.data_.update_time = c.stamp;
    expect_members(render(), {{"更新时间", Json::Value(c.text)}});
  }
}

TEST_F(JsonViewTest, NoViewBeforeTheFirstRound) {
  device.data_.pt_ratio = 10;
  device.GenJsonData();
  EXPECT_TRUE(device.json_.isNull());
  EXPECT_TRUE(device.json_time_.is_not_a_date_time());
}

TEST_F(JsonViewTest, RebuildsOnlyWhenTheRoundTimeChanges) {
  device.data_.pt_ratio = 1;
  device.data_.phase_voltage[0] = 2201;
  const ptime first = round_time_ + seconds(10);
  device.last_update_ = first;
  device.GenJsonData();
  ASSERT_EQ(device.json_["A相电压"], Json::Value(220));
  EXPECT_EQ(device.json_time_, first);

  // New words but no new round: the view keeps what it showed.
  device.data_.phase_voltage[0] = 3000;
  device.GenJsonData();
  EXPECT_EQ(device.json_["A相电压"], Json::Value(220));

  // A second round stamped in the same second is not told apart.
  device.last_update_ = first;
  device.GenJsonData();
  EXPECT_EQ(device.json_["A相电压"], Json::Value(220));

  // Any other time rebuilds, an earlier one too (the clock may be set back).
  device.last_update_ = first - seconds(5);
  device.GenJsonData();
  EXPECT_EQ(device.json_["A相电压"], Json::Value(300));
  EXPECT_EQ(device.json_time_, first - seconds(5));
  EXPECT_EQ(device.json_.size(), 55u);
}

// A rebuild that throws (here because a host turned the view into an array
// through its 803 address) has already taken the round's time and lets go of
// the lock: the next fetch neither waits nor rebuilds, until a new round.
TEST_F(JsonViewTest, FailedRebuildKeepsItsTimeAndReleasesTheLock) {
  const QuietStdout quiet;
  const MeterRegisters regs = distinct_registers();
  complete_round(regs);
  std::vector<char> out(8192);
  int out_len = 0;
  const auto fetch = [&](int code) {
    return device.DeviceIoControl(code, nullptr, 0, out.data(), static_cast<int>(out.size()), out_len);
  };
  ASSERT_EQ(fetch(CMD_GET_JSON_POINTER), 0);
  Json::Value* held;
  std::memcpy(&held, out.data(), sizeof held);
  *held = Json::Value(Json::arrayValue);

  settable_clock::advance(seconds(1));
  complete_round(regs);
  EXPECT_THROW(fetch(CMD_GET_JSON_TEXT), Json::LogicError);
  EXPECT_EQ(device.json_time_, device.last_update_);
  // Free for another thread (a thread that holds a mutex must not try it).
  const bool lock_free = std::async(std::launch::async, [&] {
                           if (!device.json_mutex_.try_lock()) return false;
                           device.json_mutex_.unlock();
                           return true;
                         }).get();
  EXPECT_TRUE(lock_free);

  ASSERT_EQ(fetch(CMD_GET_JSON_TEXT), 0);
  EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(out_len)), "[]\n");

  // The next round rebuilds, and fails the same way on the array.
  settable_clock::advance(seconds(1));
  complete_round(regs);
  EXPECT_THROW(fetch(CMD_GET_JSON_TEXT), Json::LogicError);
}

TEST_F(JsonViewTest, RoundsInTheSameSecondShowTheFirstRound) {
  MeterRegisters first;
  first.reg[14] = 1;
  first.reg[20] = 2201;
  MeterRegisters second = first;
  second.reg[20] = 3000;
  const QuietStdout quiet;

  complete_round(first);
  device.GenJsonData();
  complete_round(second);  // the clock has not moved
  device.GenJsonData();
  EXPECT_EQ(device.json_["A相电压"], Json::Value(220));

  settable_clock::advance(seconds(1));
  complete_round(second);
  device.GenJsonData();
  EXPECT_EQ(device.json_["A相电压"], Json::Value(300));
}

TEST_F(JsonViewTest, RestoredRecordIsRendered) {
  AcrelADW300_Data_t record{};
  record.device_id = 77;
  record.pt_ratio = 100;
  record.ct_ratio = 300;
  record.phase_current[1] = 1234;
  const WordPair power = {0x0001, 0x86A0};
  std::memcpy(&record.active_power[3], &power, sizeof power);
  record.update_time = {2001, 1, 1, 0, 0, 0};  // replaced by the restore time
  const std::string blob(reinterpret_cast<const char*>(&record), sizeof record);

  {
    const QuietStdout quiet;
    ASSERT_TRUE(device.LoadFromCache(blob));
  }
  device.GenJsonData();

  ASSERT_EQ(device.last_update_, settable_clock::start_time());
  expect_members(device.json_, {{"电压变比", Json::Value(100.0)},
                                {"电流变比", Json::Value(300.0)},
                                {"B相电流", Json::Value(3702)},
                                {"总有功功率", Json::Value(3000000)},
                                {"更新时间", Json::Value(kClockStartText)}});
}

// One realistic record, fed through a whole polling round and fetched as
// text: a 10 kV feeder behind PT 100 (10 kV / 100 V) and CT 60 (300 A / 5 A).
// Each integer member is raw x ratios / divisor, truncated toward zero; each
// real member is the float quotient widened to double.
TEST_F(JsonViewTest, WorkedRecordAsText) {
  MeterRegisters regs;
  const uint16_t words[][2] = {
      {14, 100}, {15, 60},  {16, 368}, {20, 577}, {21, 578}, {22, 576}, {23, 1000}, {24, 1001},   {25, 999},  {26, 412},
      {27, 415}, {28, 409}, {29, 7},   {54, 920}, {55, 919}, {56, 918}, {57, 919},  {58, 0x0005}, {59, 4998},
  };
  for (const auto& w : words) regs.reg[w[0]] = w[1];
  const int32_t pairs[][2] = {
      {30, 219},  {32, 221},    {34, 216},    {36, 656},    {38, 93},      {40, 95},      {42, -92},    {44, 96},
      {46, 238},  {48, 240},    {50, 235},    {52, 713},    {60, 1234567}, {62, 1234000}, {64, 567},    {66, 456789},
      {68, 1234}, {70, 411522}, {72, 411300}, {74, 222},    {76, 152263},  {78, 411},     {80, 411600}, {82, 411500},
      {84, 100},  {86, 152300}, {88, 412},    {90, 411445}, {92, 411200},  {94, 245},     {96, 152226}, {98, 411},
  };
  for (const auto& p : pairs) set_pair(regs, p[0], p[1]);

  std::vector<char> out(4096);
  int out_len = 0;
  {
    const QuietStdout quiet;
    complete_round(regs);
    ASSERT_EQ(device.DeviceIoControl(CMD_GET_JSON_TEXT, nullptr, 0, out.data(), static_cast<int>(out.size()), out_len),
              0);
  }
  const std::string text(out.data(), static_cast<std::size_t>(out_len));
  ASSERT_EQ(text.back(), '\n');
  const Json::Value view = parse_json(text);

  const Members expected = {
      {"电压变比", Json::Value(100.0)},
      {"电流变比", Json::Value(60.0)},
      {"N相温度", Json::Value(36.799999237060547)},
      {"A相电压", Json::Value(5770)},
      {"B相电压", Json::Value(5780)},
      {"C相电压", Json::Value(5760)},
      {"AB线电压", Json::Value(10000)},
      {"BC线电压", Json::Value(10010)},
      {"CA线电压", Json::Value(9990)},
      {"A相电流", Json::Value(247)},
      {"B相电流", Json::Value(249)},
      {"C相电流", Json::Value(245)},
      {"三相电流失量和", Json::Value(4)},
      {"A相有功功率", Json::Value(1314)},
      {"B相有功功率", Json::Value(1326)},
      {"C相有功功率", Json::Value(1296)},
      {"总有功功率", Json::Value(3936)},
      {"A相无功功率", Json::Value(558)},
      {"B相无功功率", Json::Value(570)},
      {"C相无功功率", Json::Value(-552)},
      {"总无功功率", Json::Value(576)},
      {"A相视在功率", Json::Value(1428)},
      {"B相视在功率", Json::Value(1440)},
      {"C相视在功率", Json::Value(1410)},
      {"总视在功率", Json::Value(4278)},
      {"A相功率因数", Json::Value(0.92000001668930054)},
      {"B相功率因数", Json::Value(0.91900002956390381)},
      {"C相功率因数", Json::Value(0.9179999828338623)},
      {"总功率因数", Json::Value(0.91900002956390381)},
      {"DI1", Json::Value(1)},
      {"DI2", Json::Value(0)},
      {"DI3", Json::Value(1)},
      {"DI4", Json::Value(0)},
      {"电源频率", Json::Value(49.979999542236328)},
      {"组合有功总电能", Json::Value(74074020)},
      {"正向有功电能", Json::Value(74040000)},
      {"反向有功电能", Json::Value(34020)},
      {"正向无功电能", Json::Value(27407340)},
      {"反向无功电能", Json::Value(74040)},
      {"A相有功总电能", Json::Value(24691320)},
      {"A相正向有功电能", Json::Value(24678000)},
      {"A相反向有功电能", Json::Value(13320)},
      {"A相正向无功电能", Json::Value(9135780)},
      {"A相反向无功电能", Json::Value(24660)},
      {"B相有功总电能", Json::Value(24696000)},
      {"B相正向有功电能", Json::Value(24690000)},
      {"B相反向有功电能", Json::Value(6000)},
      {"B相正向无功电能", Json::Value(9138000)},
      {"B相反向无功电能", Json::Value(24720)},
      {"C相有功总电能", Json::Value(24686700)},
      {"C相正向有功电能", Json::Value(24672000)},
      {"C相反向有功电能", Json::Value(14700)},
      {"C相正向无功电能", Json::Value(9133560)},
      {"C相反向无功电能", Json::Value(24660)},
      {"更新时间", Json::Value(kClockStartText)},
  };
  ASSERT_EQ(expected.size(), 55u);
  EXPECT_EQ(view.size(), expected.size());
  expect_members(view, expected);
}

}  // namespace
