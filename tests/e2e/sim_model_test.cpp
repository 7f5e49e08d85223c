// The simulated meter's model on a simulated clock: the daily load profile,
// counters that integrate the power exactly, and the power-quality
// scenarios of the fault switches, each shown in the registers it changes.
#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modbus_client.h"
#include "sim/clocked_meter.h"
#include "sim/faults.h"
#include "sim/load_profile.h"
#include "sim/meter_model.h"
#include "sim/simulated_line.h"

namespace {

using sim::RegisterTable;

// 2024-01-01 00:00 UTC, a Monday.
constexpr double kMonday = 1704067200.0;
constexpr double kHour = 3600.0;
constexpr double kDay = 24 * kHour;

sim::FaultSwitch fault(const std::string& arg) {
  std::string error;
  const auto parsed = sim::parse_fault(arg, &error);
  EXPECT_TRUE(parsed) << arg << ": " << error;
  return parsed.value_or(sim::FaultSwitch{});
}

// The registers of one reading, in the units of their names.
struct Reading {
  explicit Reading(const RegisterTable& r) : regs(r) {}
  double voltage_v(int p) const { return regs[sim::kPhaseVoltageRegister + p] / 10.0; }
  double line_voltage_v(int p) const { return regs[sim::kLineVoltageRegister + p] / 10.0; }
  double current_a(int p) const { return regs[sim::kPhaseCurrentRegister + p] / 100.0; }
  double power_factor(int i) const { return regs[sim::kPowerFactorRegister + i] / 1000.0; }
  int32_t active_w(int i) const { return sim::get_pair(regs, sim::kActivePowerRegister + 2 * i); }
  int32_t reactive_var(int i) const { return sim::get_pair(regs, sim::kReactivePowerRegister + 2 * i); }
  int32_t apparent_va(int i) const { return sim::get_pair(regs, sim::kApparentPowerRegister + 2 * i); }
  double frequency_hz() const { return regs[sim::kFrequencyRegister] / 100.0; }
  double temperature_c() const { return static_cast<int16_t>(regs[sim::kTemperatureRegister]) / 10.0; }
  const RegisterTable& regs;
};

// What every reading must satisfy, whatever the load and the conditions:
// each phase's powers follow from its voltage, current and power factor
// (within the registers' rounding), the totals are the sums of the phases,
// the line voltages follow from the phase voltages.
void expect_consistent(const RegisterTable& regs) {
  const Reading r(regs);
  for (int p = 0; p < sim::kPhases; ++p) {
    SCOPED_TRACE(testing::Message() << "phase " << p);
    const double apparent = r.voltage_v(p) * r.current_a(p);
    // A current register rounds to 5 mA: the power may be off by 5 mA x V.
    const double rounding = 0.005 * r.voltage_v(p) + 0.05 * r.current_a(p) + 1.0;
    EXPECT_NEAR(r.apparent_va(p), apparent, rounding);
    EXPECT_NEAR(r.active_w(p), apparent * r.power_factor(p), rounding + 0.0005 * apparent);
    EXPECT_NEAR(std::abs(r.reactive_var(p)), apparent * std::sqrt(1.0 - r.power_factor(p) * r.power_factor(p)),
                rounding + 0.03 * apparent);
    const double a = r.voltage_v(p), b = r.voltage_v((p + 1) % sim::kPhases);
    EXPECT_NEAR(r.line_voltage_v(p), std::sqrt(a * a + a * b + b * b), 0.2);
  }
  EXPECT_EQ(r.active_w(3), r.active_w(0) + r.active_w(1) + r.active_w(2));
  EXPECT_EQ(r.reactive_var(3), r.reactive_var(0) + r.reactive_var(1) + r.reactive_var(2));
  EXPECT_EQ(r.apparent_va(3), r.apparent_va(0) + r.apparent_va(1) + r.apparent_va(2));
  if (r.apparent_va(3) > 0) {
    EXPECT_NEAR(r.power_factor(3), double(r.active_w(3)) / r.apparent_va(3), 0.0006);
  }
}

TEST(LoadProfile, NightBaseWorkingDayPeakWeekendsLower) {
  const sim::LoadProfile profile(7);
  auto load_at = [&profile](double day, double hour) {
    return profile.cell(sim::LoadProfile::cell_index(kMonday + day * kDay + hour * kHour)).load;
  };
  struct Case {
    const char* what;
    double day, hour;
    double low, high;  // the load's share of the peak current
  };
  const Case cases[] = {
      {"Monday night", 0, 3.0, 0.13, 0.28},       {"Monday mid-morning", 0, 10.0, 0.9, 1.05},
      {"Wednesday evening", 2, 21.5, 0.13, 0.28}, {"Saturday mid-morning", 5, 10.0, 0.45, 0.62},
      {"Sunday mid-morning", 6, 10.0, 0.3, 0.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_GT(load_at(c.day, c.hour), c.low);
    EXPECT_LT(load_at(c.day, c.hour), c.high);
  }
  EXPECT_LT(load_at(0, 12.5), load_at(0, 10.0) - 0.05);  // the dip at noon
  EXPECT_TRUE(profile.cell(sim::LoadProfile::cell_index(kMonday + 10.0 * kHour)).working);
  EXPECT_FALSE(profile.cell(sim::LoadProfile::cell_index(kMonday + 5 * kDay + 10.0 * kHour)).working);

  // The day follows the zone's clock: 22:00 UTC is mid-morning at UTC-12.
  const sim::LoadProfile far_west(7, {-12 * 3600});
  EXPECT_GT(far_west.cell(sim::LoadProfile::cell_index(kMonday + 22.0 * kHour)).load, 0.9);

  // Meters and phases differ.
  const auto cell = profile.cell(sim::LoadProfile::cell_index(kMonday + 10.0 * kHour));
  const auto other = sim::LoadProfile(8).cell(sim::LoadProfile::cell_index(kMonday + 10.0 * kHour));
  EXPECT_NE(cell.active_w[0], other.active_w[0]);
  EXPECT_NE(cell.active_w[0], cell.active_w[1]);
}

TEST(LoadProfile, EachWorkingDayUsesMoreThanSaturdayAndSaturdayMoreThanSunday) {
  const sim::LoadProfile profile(3);
  std::vector<double> daily;
  for (int day = 0; day < 7; ++day) {
    const sim::EnergyTable energy = profile.energy_between(kMonday + day * kDay, kMonday + (day + 1) * kDay);
    daily.push_back(sim::total_of(energy, sim::kForwardActive));
  }
  for (int day = 0; day < 5; ++day) EXPECT_GT(daily[day], daily[5] * 1.3) << "day " << day;
  EXPECT_GT(daily[5], daily[6]);
  // Reactive energy: A and B inductive (forward), C capacitive (reverse); nothing flows back.
  const sim::EnergyTable week = profile.energy_between(kMonday, kMonday + 7 * kDay);
  EXPECT_GT(week[0][sim::kForwardReactive], 0.0);
  EXPECT_EQ(week[0][sim::kReverseReactive], 0.0);
  EXPECT_EQ(week[2][sim::kForwardReactive], 0.0);
  EXPECT_GT(week[2][sim::kReverseReactive], 0.0);
  EXPECT_EQ(sim::total_of(week, sim::kReverseActive), 0.0);
}

// The counters are the integral of the power: after a week of 1-minute
// rounds, and at every day's end, each counter register has risen by the
// profile's exact energy over the time, to the unit it truncates to.
TEST(ClockedMeter, CountersRiseByTheExactIntegralOfThePower) {
  sim::ClockedMeter meter(5, kMonday);
  const RegisterTable start = meter.registers();
  const sim::LoadProfile& profile = *meter.model().profile();
  for (int minute = 1; minute <= 7 * 24 * 60; ++minute) {
    const double now = kMonday + 60.0 * minute;
    const RegisterTable& regs = meter.read_at(now);
    if (minute % (24 * 60) != 0) continue;
    SCOPED_TRACE(testing::Message() << "day " << minute / (24 * 60));
    expect_consistent(regs);
    const sim::EnergyTable exact = profile.energy_between(kMonday, now);
    for (int k = 0; k < sim::kEnergyCounters; ++k) {
      const int total_reg = sim::kTotalEnergyRegister + 2 * k;
      EXPECT_NEAR(sim::get_pair(regs, total_reg) - sim::get_pair(start, total_reg), sim::total_of(exact, k), 1.0)
          << "counter " << k;
      for (int p = 0; p < sim::kPhases; ++p) {
        const int reg = sim::kPhaseEnergyRegister[p] + 2 * k;
        EXPECT_NEAR(sim::get_pair(regs, reg) - sim::get_pair(start, reg), exact[p][k], 1.0)
            << "phase " << p << ", counter " << k;
      }
    }
  }
  // How the clock was stepped does not matter: in irregular steps, over
  // minute boundaries and back to the same end, the counters agree.
  sim::ClockedMeter irregular(5, kMonday);
  for (double t = kMonday; t < kMonday + 7 * kDay; t += 3541.7) irregular.read_at(t);
  irregular.read_at(kMonday + 7 * kDay);
  for (int p = 0; p < sim::kPhases; ++p) {
    for (int k = 0; k < sim::kEnergyCounters; ++k)
      EXPECT_NEAR(irregular.model().energy()[p][k], meter.model().energy()[p][k], 1e-6);
  }
}

TEST(ClockedMeter, KeepsWrittenRatiosAndNeverRunsBackwards) {
  sim::ClockedMeter meter(1, kMonday);
  EXPECT_EQ(meter.registers()[sim::kCtRatioRegister], sim::kDefaultCtRatio);
  meter.registers()[sim::kCtRatioRegister] = 300;
  const RegisterTable later = meter.read_at(kMonday + kHour);
  EXPECT_EQ(later[sim::kCtRatioRegister], 300);
  // An earlier time leaves the clock and the counters where they are.
  const RegisterTable again = meter.read_at(kMonday);
  EXPECT_EQ(meter.model().time_s(), kMonday + kHour);
  EXPECT_EQ(sim::get_pair(again, sim::kTotalEnergyRegister), sim::get_pair(later, sim::kTotalEnergyRegister));
}

// Each scenario against the same meter at the same time without it: what
// it changes, as factors of the undisturbed readings.
struct ScenarioCase {
  const char* fault;
  int request;  // the scenario's nth request (the effect of ramp=)
  double voltage[3];
  double current[3];
  double power_factor;  // forced on every phase with a factor below 1; 0: the load's own
  int lost;             // the lost phase, or -1
  double frequency;
  double temperature_c;  // 0: the meter's own
};

TEST(QualityScenarios, EachChangesItsReadingsAndKeepsThemConsistent) {
  const ScenarioCase cases[] = {
      {"sag:phase=b,pct=20", 1, {1, 0.8, 1}, {1, 1, 1}, 0, -1, 1, 0},
      {"swell", 1, {1.15, 1, 1}, {1, 1, 1}, 0, -1, 1, 0},
      {"phase-loss:phase=c", 1, {1, 1, 0}, {1, 1, 0}, 0, 2, 1, 0},
      {"unbalance:pct=6", 1, {1.06, 0.97, 0.97}, {1, 1, 1}, 0, -1, 1, 0},
      {"current-unbalance:phase=b,pct=40", 1, {1, 1, 1}, {0.8, 1.4, 0.8}, 0, -1, 1, 0},
      {"low-pf:pf=60", 1, {1, 1, 1}, {1, 1, 1}, 0.60, -1, 1, 0},
      {"frequency:pct=-2", 1, {1, 1, 1}, {1, 1, 1}, 0, -1, 0.98, 0},
      {"over-temp:c=85", 1, {1, 1, 1}, {1, 1, 1}, 0, -1, 1, 85.0},
      // Halfway through its ramp, a sag has sunk by half its depth.
      {"sag:pct=30,ramp=4", 2, {0.85, 1, 1}, {1, 1, 1}, 0, -1, 1, 0},
  };
  const double at = kMonday + 10.25 * kHour;  // a working morning
  for (const ScenarioCase& c : cases) {
    SCOPED_TRACE(c.fault);
    sim::FaultPlan plan({fault(c.fault)});
    sim::FaultEffects fx;
    for (int i = 0; i < c.request; ++i) fx = plan.on_request(1, MODBUS_FC_READ_HOLDING_REGISTERS, 20);
    sim::MeterModel plain(1, at - 60.0), disturbed(1, at - 60.0);
    disturbed.set_quality(fx.quality);
    RegisterTable own_regs = sim::registers_with_default_ratios(), regs = own_regs;
    plain.step_to(at, own_regs);
    disturbed.step_to(at, regs);
    const Reading own(own_regs), now(regs);

    expect_consistent(regs);
    for (int p = 0; p < sim::kPhases; ++p) {
      SCOPED_TRACE(testing::Message() << "phase " << p);
      // Both readings are rounded: to 0.05 V and 5 mA, the second scaled.
      EXPECT_NEAR(now.voltage_v(p), c.voltage[p] * own.voltage_v(p), 0.11);
      EXPECT_NEAR(now.current_a(p), c.current[p] * own.current_a(p), 0.013);
      const double pf = p == c.lost ? 1.0 : c.power_factor > 0 ? c.power_factor : own.power_factor(p);
      EXPECT_NEAR(now.power_factor(p), pf, 0.001);
      if (p == c.lost) {
        EXPECT_EQ(now.active_w(p), 0);
        EXPECT_EQ(now.reactive_var(p), 0);
        EXPECT_EQ(now.apparent_va(p), 0);
      }
    }
    EXPECT_NEAR(now.frequency_hz(), c.frequency * own.frequency_hz(), 0.011);
    EXPECT_DOUBLE_EQ(now.temperature_c(), c.temperature_c > 0 ? c.temperature_c : own.temperature_c());

    // The counters integrate the disturbed power: over the minute that
    // follows (one minute of the profile, its power held), each phase's
    // forward active counter rises by the power read, a lost phase's not at all.
    const sim::EnergyTable before = disturbed.energy();
    const int32_t active_w[3] = {now.active_w(0), now.active_w(1), now.active_w(2)};
    disturbed.step_to(at + 60.0, regs);
    for (int p = 0; p < sim::kPhases; ++p) {
      const double rise = disturbed.energy()[p][sim::kForwardActive] - before[p][sim::kForwardActive];
      EXPECT_NEAR(rise, active_w[p] * 60.0 * sim::kEnergyUnitsPerWattSecond, 0.001) << "phase " << p;
    }
  }
}

// A scenario's stretch of requests: after= let by, for= held, then gone;
// per slave with slave=.
TEST(QualityScenarios, HoldForTheirStretchOfRequests) {
  sim::FaultPlan plan({fault("over-temp:after=2,for=3,slave=2")});
  std::vector<bool> hot;
  for (int i = 0; i < 7; ++i) {
    plan.on_request(1, MODBUS_FC_READ_HOLDING_REGISTERS, 16);  // another meter's: not counted
    hot.push_back(plan.on_request(2, MODBUS_FC_READ_HOLDING_REGISTERS, 16).quality.temperature_c.weight == 1.0);
  }
  EXPECT_EQ(hot, (std::vector<bool>{false, false, true, true, true, false, false}));
  EXPECT_EQ(plan.strikes(sim::FaultKind::kOverTemperature), 3);
}

// End to end: a master reading the phase voltages sees phase B lost on the
// second and third reads and back on the fourth.
TEST(QualityScenarios, ALostPhaseComesAndGoesOnTheLine) {
  sim::SimConfig config;
  config.faults = {fault("phase-loss:phase=b,after=1,for=2")};
  sim::SimulatedLine line(config);
  const e2e::ModbusClient client = e2e::connect_client(line.path(), 300);
  std::vector<bool> live;
  for (int i = 0; i < 4; ++i) {
    uint16_t volts[3] = {};
    ASSERT_EQ(modbus_read_registers(client.get(), sim::kPhaseVoltageRegister, 3, volts), 3) << modbus_strerror(errno);
    EXPECT_GT(volts[0], 2000);
    EXPECT_GT(volts[2], 2000);
    live.push_back(volts[1] > 2000);
  }
  EXPECT_EQ(live, (std::vector<bool>{true, false, false, true}));
}

TEST(QualityScenarios, SwitchTexts) {
  const auto sw = sim::parse_fault("low-pf:phase=C,pf=55,after=11,for=22,ramp=33,slave=4");
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->kind, sim::FaultKind::kLowPowerFactor);
  EXPECT_EQ(sw->phase, 2);
  EXPECT_EQ(sw->value, 55);
  EXPECT_EQ(sw->after, 11);
  EXPECT_EQ(sw->duration, 22);
  EXPECT_EQ(sw->ramp, 33);
  EXPECT_EQ(sw->slave, 4);
  EXPECT_EQ(sim::parse_fault("low-pf")->phase, -1);  // all phases
  EXPECT_EQ(sim::parse_fault("sag")->phase, 0);      // phase a
  EXPECT_EQ(sim::parse_fault("frequency:pct=-3")->value, -3);
  EXPECT_TRUE(sim::is_quality_scenario(sim::FaultKind::kSag));
  EXPECT_FALSE(sim::is_quality_scenario(sim::FaultKind::kGone));
  // Line faults' keys are no scenario's and the other way round; values in range.
  for (const char* bad : {"sag:every=2", "phase-loss:times=1", "timeout:phase=a", "crc:after=3", "sag:phase=d",
                          "frequency:phase=a", "low-pf:pf=0", "low-pf:pf=100", "over-temp:c=151", "sag:pct=0",
                          "phase-loss:pct=3", "sag:after=-1", "unbalance:for=x"}) {
    std::string error;
    EXPECT_FALSE(sim::parse_fault(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
