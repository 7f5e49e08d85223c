// One meter's energy from its rounds, streamed: guarded counters, demand,
// and a report row per period as each period closes. The same object serves
// a report (rows between --from and --to) and the live outputs (the guard's
// verdict per round, demand now; with --every month its open period is the
// month, whose maximum demand the live outputs show).
//
// Readings at edges (the ends of periods, demand steps, tariff changes): a
// counter's reading at an edge is interpolated linearly in time between its
// accepted readings of the nearest round before the edge and the nearest
// after it; a round at the edge gives its own reading. Before a counter's
// first accepted reading and after its last, the edge takes that reading (no
// energy is made up where there are no rounds) and the period's coverage
// shows what is missing. Energy in a period is reading(end) - reading(start)
// of the guarded counter, so it carries across resets and the periods' sums
// equal the counter's whole increase exactly. A gap over an edge is
// interpolated across: the energy the counter shows over the gap is shared
// between the periods in proportion to time, and the rows say there was a
// gap. Readings are whole hundredths (rounded half up), which keeps every
// sum exact.
//
// Tariffs: a round interval that straddles a tariff change is split in
// proportion to time, by the same rule: the change is an edge, and each
// tariff gets the reading's increase between the edges it runs between.
//
// Coverage: the share of the period spanned by consecutive rounds no
// further apart than the gap threshold (below). gap: rounds further apart
// than it lie either side of some of the period, whose energy is then
// interpolated across the gap; missing rounds before the first round or
// after the last lower the coverage but are no gap. Power factor: from the period's energies,
// P / sqrt(P^2 + Q^2), P the active energy imported plus exported, Q the
// reactive imported plus exported (for a site that only imports: kWh over
// kVAh of its own consumption).
//
// Memory does not grow with the rounds: what waits for readings are the
// edges and periods between the last two rounds (many only across a long
// gap, or while a counter's readings are held across edges). Time zone
// look-ups are made per edge, never per round; a LocalZone serves one
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "runner/energy/counter_guard.h"
#include "runner/energy/demand.h"
#include "runner/energy/local_zone.h"
#include "runner/energy/period.h"
#include "runner/energy/ring.h"
#include "runner/energy/sample.h"
#include "runner/energy/tariffs.h"

namespace runner::energy {

// Rounds further apart than this leave a gap between them, or than
// kGapIntervals times the meter's usual interval (its shortest over the
// last kGapBlockRounds to twice that many rounds), whichever is longer: 5
// minutes holds 1-minute rounds with a few missed, and a meter polled every
// 15 minutes is not all gaps.
inline constexpr int64_t kDefaultGapMs = 5 * kMinuteMs;
inline constexpr int64_t kGapIntervals = 3;
inline constexpr int kGapBlockRounds = 64;

struct ReportOptions {
  Periodicity every = Periodicity::whole_days(1);
  // The periods between these, cut at them ([from, to)). Without `from` the
  // first period is the one holding the first round; without `to` the last
  // is the one holding the last round (at finish()). Feed the few rounds
  // before `from` too: the guard judges a reading by the ones before it, and
  // the edge at `from` is interpolated from the round before it.
  std::optional<int64_t> from_ms;
  std::optional<int64_t> to_ms;
  DemandOptions demand;
  int64_t gap_ms = kDefaultGapMs;      // the least gap threshold
  std::optional<TariffTable> tariffs;  // none: no tariff columns
};

struct TariffEnergy {
  int64_t import_cwh = 0;
  int64_t export_cwh = 0;
};

struct ReportRow {
  int64_t start_ms = 0;  // UTC; the period is [start, end)
  int64_t end_ms = 0;
  int64_t start_offset_ms = 0;  // the local zone's offset at each, for local time
  int64_t end_offset_ms = 0;
  Counters start_cwh{};  // the guarded counters' readings at the edges
  Counters end_cwh{};
  std::optional<DemandWindow> max_demand;  // the highest window ending in (start, end]
  double coverage = 0;
  bool gap = false;
  uint32_t rounds = 0;       // rounds in [start, end)
  uint32_t held_rounds = 0;  // of them, rounds with a reading held
  uint32_t resets = 0;       // counter resets taken in the period
  size_t tariff_count = 0;   // the tariff table's names(), in order
  std::array<TariffEnergy, kMaxTariffs> tariffs{};

  int64_t energy_cwh(Counter c) const { return end_cwh[index_of(c)] - start_cwh[index_of(c)]; }
  double energy_kwh(Counter c) const { return kwh_from_cwh(energy_cwh(c)); }
  std::optional<double> power_factor() const;
};

struct DemandNow {
  std::optional<DemandWindow> current;     // the window in progress, so far: up to the latest reading
  std::optional<DemandWindow> last;        // the last completed window
  std::optional<DemandWindow> period_max;  // the highest completed window of the open period
};

class MeterEnergy {
 public:
  // Throws std::invalid_argument for options that cannot be used (see
  // check_demand); `zone` outlives this.
  MeterEnergy(ReportOptions options, LocalZone& zone);

  // One round, in time order; the rows of the periods it closes are
  // appended to `rows`. A round not later than the one before is ignored
  // (out_of_order in the verdict).
  RoundVerdict feed(const Sample& sample, std::vector<ReportRow>& rows);
  // No more rounds: the rest of the rows, to `to` or to the end of the
  // period holding the last round. Nothing without a round at all.
  void finish(std::vector<ReportRow>& rows);
  // The period ending at `to` is out: later rounds change nothing.
  bool done() const { return done_; }

  const MeterGuard& guard() const { return guard_; }
  DemandNow demand_now() const;

 private:
  enum EdgeFlag : uint8_t { kStart = 1, kEnd = 2, kLast = 4, kStep = 8, kTariff = 16 };
  struct Edge {
    int64_t time_ms = 0;
    Counters reading{};
    uint8_t flags = 0;
    uint8_t resolved = 0;  // a bit per counter: reading known
    uint8_t in_data = 0;   // a bit per counter: between the counter's first and last readings
    uint8_t tariff = 0;    // in effect from here (kStart, kTariff)
  };
  struct OpenPeriod {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    Counters start{};
    int64_t covered_ms = 0;
    bool gap = false;
    uint32_t rounds = 0;
    uint32_t held_rounds = 0;
    uint32_t resets = 0;
    std::optional<DemandWindow> max_demand;
    std::array<TariffEnergy, kMaxTariffs> tariffs{};
  };

  static OpenPeriod open_period(int64_t start_ms, int64_t end_ms);
  void start(int64_t first_ms);
  void generate_until(int64_t time_ms);
  void push_edge(int64_t time_ms, uint8_t flags);
  int64_t next_tariff_edge(int64_t after_ms);
  void account_round(int64_t time_ms, const RoundVerdict& verdict);
  void resolve(size_t counter, int64_t time_ms, int64_t value);
  void resolve_flat(size_t counter);
  void consume(std::vector<ReportRow>& rows);
  void consume_edge(const Edge& edge, std::vector<ReportRow>& rows);

  ReportOptions options_;
  LocalZone& zone_;
  MeterGuard guard_;
  std::optional<PeriodClock> period_clock_;  // anchored at the first round or `from`
  PeriodClock step_clock_;
  DemandWindows demand_;
  bool started_ = false;
  bool done_ = false;

  bool has_round_ = false;
  int64_t last_round_ms_ = 0;
  // The shortest interval between rounds in this block and in the one before.
  int64_t block_interval_ms_;
  int64_t last_block_interval_ms_;
  int block_rounds_ = 0;
  // Per counter: its latest accepted reading (guarded value) and when.
  std::array<bool, kCounterCount> has_point_{};
  std::array<int64_t, kCounterCount> point_ms_{};
  Counters point_value_{};

  Ring<Edge> edges_;  // generated, not yet consumed
  uint64_t edges_consumed_ = 0;
  std::array<uint64_t, kCounterCount> cursor_{};  // per counter: the first edge it has no reading for
  Ring<OpenPeriod> open_;  // the periods of the edges in edges_, and the one holding the latest round

  int64_t next_period_;
  int64_t next_step_;
  int64_t next_tariff_;
  int64_t end_limit_;
  Counters last_reading_{};  // at the last consumed edge
  size_t tariff_ = 0;
  std::optional<DemandWindow> last_window_;
};

}  // namespace runner::energy
