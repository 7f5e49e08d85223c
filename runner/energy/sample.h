// One completed polling round of one meter, as the energy computations see
// it: the meter's four energy counters in hundredths of kWh / kvarh on the
// primary side. The PT and CT ratios are already applied, so a 32-bit
// counter of the meter grows past 2^31 here: int64 throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace runner::energy {

enum class Counter : uint8_t { kImportActive, kExportActive, kImportReactive, kExportReactive };
inline constexpr size_t kCounterCount = 4;
inline constexpr std::array<Counter, kCounterCount> kAllCounters = {
    Counter::kImportActive, Counter::kExportActive, Counter::kImportReactive, Counter::kExportReactive};

// The counters' names in reports and messages, by Counter.
inline constexpr std::array<const char*, kCounterCount> kCounterNames = {
    "energy_active_import", "energy_active_export", "energy_reactive_import", "energy_reactive_export"};

constexpr size_t index_of(Counter c) { return static_cast<size_t>(c); }
constexpr const char* name_of(Counter c) { return kCounterNames[index_of(c)]; }

// The four counters of a round, indexed by index_of(Counter), in hundredths.
using Counters = std::array<int64_t, kCounterCount>;

struct Sample {
  int64_t time_ms = 0;  // when the round completed: UTC, ms since 1970
  int64_t import_cwh = 0;
  int64_t export_cwh = 0;
  int64_t reactive_import_cvarh = 0;
  int64_t reactive_export_cvarh = 0;
};

constexpr Counters counters_of(const Sample& s) {
  return {s.import_cwh, s.export_cwh, s.reactive_import_cvarh, s.reactive_export_cvarh};
}

// Hundredths to kWh / kvarh: exact for the meter's counters up to 2^53.
constexpr double kwh_from_cwh(int64_t cwh) { return static_cast<double>(cwh) / 100.0; }

}  // namespace runner::energy
