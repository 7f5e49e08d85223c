/*
 * For each completed round with a record, feeds a report's four counters into the meter's
 * MeterEnergy, which guards them and tracks monthly demand. Every other kWh or kvarh row goes
 * through its own CounterGuard. The results become an EnergyReadout on the event: rows withheld,
 * resets, guarded values, demand now and running counts. A meter's first held round and every
 * reset are written to the shared error stream. One Track per meter index is built up front.
 */
#include "runner/stages/energy_stage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "adw300/json_view_rows.h"
#include "runner/core/clocks.h"
#include "runner/core/log_line.h"
#include "runner/core/time_text.h"
#include "runner/stages/energy_counters.h"

namespace runner {

namespace {

constexpr std::size_t count_energy_rows() {
  std::size_t n = 0;
  // Counts the view's rows with a kWh or kvarh unit, which sizes the table below.
  for (const json_view::Row& row : json_view::kRows) n += is_energy_row(row) ? 1 : 0;
  return n;
}
constexpr std::size_t kEnergyRows = count_energy_rows();
constexpr int kNoCounter = -1;

// The view's energy counters: each one's row, and which of a report's four
// counters it is (kNoCounter for the phases' and the combined counters).
struct EnergyRowTable {
  std::array<std::size_t, kEnergyRows> row{};
  std::array<int, kEnergyRows> counter{};
  // Walks the view's rows in order, so table places follow row order and each energy row gets
  // exactly one place.
  constexpr EnergyRowTable() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
      if (!is_energy_row(json_view::kRows[i])) continue;
      row[n] = i;
      counter[n] = kNoCounter;
      for (std::size_t c = 0; c < energy::kCounterCount; ++c) {
        // The place keeps kNoCounter unless its row is one of kCounterRows.
        if (kCounterRows[c] == i) counter[n] = static_cast<int>(c);
      }
      ++n;
    }
  }
};
constexpr EnergyRowTable kEnergyTable;

energy::ReportOptions live_options(const EnergySettings& settings) {
  energy::ReportOptions options;
  // Its open period is the month, whose highest window is the month's maximum demand.
  options.every = energy::Periodicity::month();
  options.demand = settings.demand;
  return options;
}

std::string when(int64_t ms) {
  return iso_time(WallClock::time_point(std::chrono::milliseconds(ms)), 0);
}

const char* unit_of(std::size_t row) {
  return json_view::kRows[row].unit;
}

}  // namespace

struct EnergyStage::Track {
  explicit Track(const EnergySettings& settings)
      : energy(live_options(settings), zone), window_ms(settings.demand.window_ms) {}

  energy::LocalZone zone;  // before `energy`, which keeps a reference
  energy::MeterEnergy energy;
  // The guards of the counters that are none of a report's four (by place
  // in kEnergyTable; the four are `energy`'s).
  std::array<energy::CounterGuard, kEnergyRows> guards{};
  std::vector<energy::ReportRow> rows;  // the months `energy` closes: not kept
  int64_t window_ms;
  // Half of the minimum, so last_ms + 1 cannot overflow and the first round's own time always wins
  // the max.
  int64_t last_ms = std::numeric_limits<int64_t>::min() / 2;
  uint64_t held_rounds = 0;
  uint64_t resets = 0;
  // Never cleared, so the held warning appears once for the life of the stage.
  bool said_hold = false;
};

EnergyStage::EnergyStage(std::size_t meters, const EnergySettings& settings, SharedStream& err) : err_(err) {
  // Refuses the settings before any track is built.
  if (const std::string why = check_energy_settings(settings); !why.empty()) throw std::invalid_argument(why);
  for (std::size_t i = 0; i < meters; ++i) tracks_.push_back(std::make_unique<Track>(settings));
}

EnergyStage::~EnergyStage() = default;

void EnergyStage::on_round(RoundEvent& event) {
  // Other rounds leave every guard untouched and event.energy unset.
  if (!event.completed || !event.has_record) return;
  const std::size_t index = event.meter->index;
  if (index >= tracks_.size()) return;
  Track& track = *tracks_[index];
  // The guard takes rounds in time order: a wall clock set back (by NTP, by
  // hand) must not make it ignore the rounds until the clock has caught up.
  const int64_t time_ms = std::max(ms_since_epoch(event.ended_at), track.last_ms + 1);
  track.last_ms = time_ms;

  const energy::RoundVerdict verdict = track.energy.feed(sample_of(event.values, time_ms), track.rows);
  // The months feed closes are discarded at once.
  track.rows.clear();

  auto readout = std::make_shared<EnergyReadout>();
  std::ostringstream held_words;
  for (std::size_t i = 0; i < kEnergyRows; ++i) {
    const std::size_t row = kEnergyTable.row[i];
    const int counter = kEnergyTable.counter[i];
    const int64_t reading = hundredths(event.values[row]);
    energy::Verdict v;
    energy::ResetEvent reset;
    int64_t last_accepted = 0;
    if (counter != kNoCounter) {
      const auto c = static_cast<energy::Counter>(counter);
      v = verdict.verdicts[energy::index_of(c)];
      for (int r = 0; r < verdict.reset_count; ++r) {
        // When several resets name this counter, the last one found is used.
        if (verdict.resets[r].counter == c) reset = verdict.resets[r];
      }
      last_accepted = track.energy.guard().counter(c).reading();
    } else {
      // Counters outside the four are guarded here, with their own reset record.
      v = track.guards[i].feed(time_ms, reading, &reset);
      last_accepted = track.guards[i].reading();
    }
    // Held and pending readings are both withheld, but only held ones are named in the warning.
    if (v == energy::Verdict::kHeld || v == energy::Verdict::kPending) readout->withheld.set(row);
    if (v == energy::Verdict::kHeld) {
      // Builds a comma-separated list of held rows with the reading and the last accepted value.
      held_words << (held_words.tellp() > 0 ? ", " : "") << json_view::kRows[row].name << " "
                 << decimal_text(from_hundredths(reading)) << " " << unit_of(row) << " (last accepted "
                 << decimal_text(from_hundredths(last_accepted)) << ")";
    }
    if (v == energy::Verdict::kReset) {
      readout->resets.push_back({row, reset.time_ms, from_hundredths(reset.old_cwh), from_hundredths(reset.new_cwh)});
    }
  }
  for (energy::Counter c : energy::kAllCounters) {
    const energy::CounterGuard& guard = track.energy.guard().counter(c);
    // Only counters whose guard has a value get a guarded value.
    if (guard.has_value()) readout->guarded_cwh[energy::index_of(c)] = guard.value();
  }

  if (held_words.tellp() > 0) {
    // Every held round is counted, even after the warning has been written.
    ++track.held_rounds;
    if (!track.said_hold) {
      track.said_hold = true;
      std::ostringstream line;
      note(line, LogLevel::kWarning) << event.who().label()
                                     << ": energy counters read lower than their last accepted reading, not "
                                        "published: "
                                     << held_words.str()
                                     << "; such rounds are counted (adw300_energy_held_rounds_total), said once "
                                        "per meter; a lower reading that persists for "
                                     << energy::kResetRounds << " rounds is taken as a reset" << std::endl;
      err_.write(line.str());
    }
  }
  // Each reset is counted and written on its own line, every time it happens.
  for (const CounterReset& reset : readout->resets) {
    ++track.resets;
    std::ostringstream line;
    note(line, LogLevel::kWarning) << event.who().label() << ": " << json_view::kRows[reset.row].name
                                   << " taken as reset or replaced: it reads " << decimal_text(reset.after) << " "
                                   << unit_of(reset.row) << " since " << when(reset.first_lower_ms) << ", after "
                                   << decimal_text(reset.before) << " " << unit_of(reset.row)
                                   << "; it is published again, and reports count on from there" << std::endl;
    err_.write(line.str());
  }

  // Demand is taken after feed, so it includes this round.
  readout->demand = track.energy.demand_now();
  readout->demand_window_ms = track.window_ms;
  readout->held_rounds = track.held_rounds;
  readout->resets_total = track.resets;
  event.energy = std::move(readout);
}

}  // namespace runner
