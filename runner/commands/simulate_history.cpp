#include "runner/commands/simulate_history.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <ostream>
#include <streambuf>

#include <boost/date_time/posix_time/conversion.hpp>

#include "host/round_driver.h"
#include "host/standin.h"
#include "runner/core/clocks.h"
#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"
#include "runner/core/time_text.h"
#include "runner/energy/period.h"
#include "runner/meter/device_settings.h"
#include "runner/meter/record_tap.h"
#include "runner/store/store.h"
#include "sim/clocked_meter.h"

namespace runner {

namespace {

// Rounds per transaction: few enough to keep memory small (about 250 bytes
// each), many enough that the commit's sync costs nothing per round.
constexpr std::size_t kRoundsPerTransaction = 50'000;

// One simulated meter and the plug-in's device that polls it.
class SimulatedMeter {
 public:
  SimulatedMeter(const Plugin& plugin, int slave, double start_s, const sim::LoadProfileSettings& profile,
                 const Json::Value& settings)
      : device_(plugin.create_device()),
        modbus_(dynamic_cast<SPModbus*>(device_.get())),
        tap_(nullptr),
        meter_(slave, start_s, profile),
        slave_(slave) {
    if (!modbus_) throw RunnerError("the plug-in's device is not a Modbus device");
    driver_.emplace(*modbus_);
    standin::set_slave(*modbus_, slave);
    standin::set_observer(*modbus_, &tap_);
    const Json::Value own = meter_settings(settings, slave);
    device_->Init({}, static_cast<unsigned int>(slave), own);
    device_->InitSetting(own);
  }
  ~SimulatedMeter() {
    driver_.reset();
    standin::set_observer(*modbus_, nullptr);
  }
  SimulatedMeter(const SimulatedMeter&) = delete;
  SimulatedMeter& operator=(const SimulatedMeter&) = delete;

  // One round at `time_s`: the meter's registers as they read then answer
  // the device's requests. The record the device stored, if it completed.
  std::optional<RecordBytes> round(double time_s) {
    const sim::RegisterTable& registers = meter_.read_at(time_s);
    tap_.take();
    const auto answer = [&registers](const ModbusRequest& request) -> std::optional<std::vector<uint16_t>> {
      if (request.function != ModbusRequest::kReadHolding) return standin::echo_words(request);
      std::vector<uint16_t> words(static_cast<std::size_t>(std::max(request.count, 0)), 0);
      for (std::size_t i = 0; i < words.size(); ++i) {
        const std::size_t reg = static_cast<std::size_t>(request.start) + i;
        if (reg < registers.size()) words[i] = registers[reg];
      }
      return words;
    };
    if (driver_->round(answer) != standin::RoundDriver::End::kCompleted) return std::nullopt;
    return tap_.take();
  }

  int slave() const { return slave_; }

 private:
  std::unique_ptr<SMDSPDevice> device_;
  SPModbus* modbus_;
  RecordTap tap_;
  std::optional<standin::RoundDriver> driver_;
  sim::ClockedMeter meter_;
  int slave_;
};

// The plug-in's diagnostic lines ("rvSize is 0" after every round) go
// nowhere while it lives: a month of rounds would write millions of them.
class QuietDiagnostics {
 public:
  QuietDiagnostics() : saved_(std::cout.rdbuf(&nothing_)) {}
  ~QuietDiagnostics() { std::cout.rdbuf(saved_); }
  QuietDiagnostics(const QuietDiagnostics&) = delete;
  QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;

 private:
  class Nothing : public std::streambuf {
   protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  };
  Nothing nothing_;
  std::streambuf* saved_;
};

// Local midnight `days` days before today's.
int64_t default_start(int days, energy::LocalZone& zone) {
  energy::PeriodClock midnights(energy::Periodicity::whole_days(1), zone, 0);
  int64_t start = midnights.start_of(ms_since_epoch(WallClock::now()));
  for (int i = 0; i < days; ++i) start = midnights.start_of(start - 1);
  return start;
}

// `days` calendar days after `start` (23 or 25 hours where the clock changes).
int64_t end_after(int64_t start, int days, energy::LocalZone& zone) {
  energy::PeriodClock midnights(energy::Periodicity::whole_days(1), zone, start);
  int64_t end = start;
  for (int i = 0; i < days; ++i) end = midnights.next_edge(end);
  return end;
}

// Whether the store holds a round of one of the meters between the times.
bool overlaps(Store& store, const SimulateRequest& request, int64_t start, int64_t end) {
  bool found = false;
  for (int slave : request.slaves) {
    RoundFilter filter;
    filter.line = request.line;
    filter.slave = slave;
    filter.from_ms = start;
    filter.to_ms = end;
    store.for_each(filter, [&found](const StoredRound&) {
      found = true;
      return false;
    });
  }
  return found;
}

}  // namespace

int simulate_history(const Plugin& plugin, const SimulateRequest& request, std::ostream& err) {
  energy::LocalZone zone;
  const int64_t start = request.from_ms ? *request.from_ms : default_start(request.days, zone);
  const int64_t end = end_after(start, request.days, zone);
  const MonoClock::time_point began = MonoClock::now();
  int64_t stored = 0;
  int64_t failed = 0;
  try {
    Store store(request.store_path, Store::Access::kWrite);
    if (overlaps(store, request, start, end)) {
      note(err, LogLevel::kError) << "store " << request.store_path << " already holds rounds of these meters between "
                                  << iso_utc(start) << " and " << iso_utc(end) << "; simulate another time or into "
                                  << "another store" << std::endl;
      return kExitFailure;
    }
    // The load's working day keeps the zone's time at the start, as a site's
    // standard time (the profile does not follow daylight saving).
    sim::LoadProfileSettings profile;
    profile.utc_offset_s = static_cast<int>(zone.offset_ms(start) / energy::kSecondMs);
    const double start_s = static_cast<double>(start) / kMsPerS;
    std::vector<std::unique_ptr<SimulatedMeter>> meters;
    for (int slave : request.slaves) {
      meters.push_back(std::make_unique<SimulatedMeter>(plugin, slave, start_s, profile, request.settings));
    }
    const QuietDiagnostics quiet;
    boost::posix_time::ptime stamp;
    standin::set_stamp_time(&stamp);
    std::vector<RoundRecord> batch;
    batch.reserve(kRoundsPerTransaction);
    for (int64_t t = start; t < end; t += request.interval_ms) {
      // The records' stamps: the simulated local time, to the second.
      stamp =
          boost::posix_time::from_time_t(static_cast<time_t>(energy::floor_div(zone.wall_ms(t), energy::kSecondMs)));
      for (const auto& meter : meters) {
        std::optional<RecordBytes> record = meter->round(static_cast<double>(t) / kMsPerS);
        if (!record) {
          ++failed;
          continue;
        }
        RoundRecord& round = batch.emplace_back();
        round.line = request.line;
        round.slave = meter->slave();
        round.received_ms = t;
        round.record = *record;
      }
      if (batch.size() >= kRoundsPerTransaction) {
        store.append_all(batch);
        stored += static_cast<int64_t>(batch.size());
        batch.clear();
      }
    }
    store.append_all(batch);
    stored += static_cast<int64_t>(batch.size());
    standin::set_stamp_time(nullptr);
  } catch (const RunnerError& e) {
    standin::set_stamp_time(nullptr);
    note(err, LogLevel::kError) << e.what() << std::endl;
    return kExitFailure;
  }
  const double seconds = seconds_between(began, MonoClock::now());
  note(err) << "simulate-history: " << stored << " rounds of " << request.slaves.size() << " meters from "
            << iso_utc(start) << " to " << iso_utc(end) << " stored in " << request.store_path << " in " << seconds
            << " s (" << static_cast<int64_t>(static_cast<double>(stored) / std::max(seconds, 1e-9))
            << " rounds per second); rounds that did not complete: " << failed << std::endl;
  return failed == 0 ? kExitOk : kExitIncomplete;
}

}  // namespace runner
