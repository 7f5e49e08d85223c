/*
 * Draws one meter's active energy per period as gnuplot bars. plot_energy checks the output ending
 * and chooses the meter. It finds the first and last round in the range, which decide the bar
 * period when none is asked for. It then computes the rows with meter_rows, the same computation a
 * report uses. draw writes data and script into a scratch folder and runs gnuplot. Imported energy
 * is always drawn; exported energy appears as a second bar beside it only when some row has any.
 */
#include "runner/commands/plot_energy.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <limits>
#include <ostream>

#include "runner/commands/energy_rows.h"
#include "runner/commands/gnuplot.h"
#include "runner/core/log_line.h"
#include "runner/core/meter_identity.h"
#include "runner/core/runner_error.h"
#include "runner/core/time_text.h"

namespace runner {

namespace {

// Marks a range end for which no round was found.
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

// Bars per hour over up to 3 days, per day over up to 3 months, per month
// beyond: some tens of bars.
energy::Periodicity bars_for(int64_t span_ms) {
  // A span of 2 days gives hourly bars, 30 days gives daily bars, and 6 months gives monthly bars.
  if (span_ms <= 3 * energy::kDayMs) return energy::Periodicity::clock(energy::kHourMs);
  if (span_ms <= 93 * energy::kDayMs) return energy::Periodicity::whole_days(1);
  return energy::Periodicity::month();
}

std::string period_words(const energy::Periodicity& periodicity) {
  switch (periodicity.kind) {
    case energy::Periodicity::Kind::kClock:
      // A clock step other than an hour is named in whole minutes, so a 15-minute step reads "15
      // minutes".
      return periodicity.step_ms == energy::kHourMs
                 ? "hour"
                 : std::to_string(periodicity.step_ms / energy::kMinuteMs) + " minutes";
    case energy::Periodicity::Kind::kDays:
      return periodicity.days == 1 ? "day" : std::to_string(periodicity.days) + " days";
    case energy::Periodicity::Kind::kWeek:
      return "week";
    case energy::Periodicity::Kind::kMonth:
      return "month";
  }
  // Reached only for a kind value none of the cases names.
  return "";
}

// Tick labels for the bars' period.
std::string tick_format(const energy::Periodicity& periodicity) {
  switch (periodicity.kind) {
    case energy::Periodicity::Kind::kClock:
      // "\\n" puts a backslash-n into the script, which gnuplot turns into a line break inside the
      // double-quoted format.
      return "%m-%d\\n%H:%M";
    case energy::Periodicity::Kind::kDays:
      return "%m-%d\\n%a";
    case energy::Periodicity::Kind::kWeek:
      return "%Y-%m-%d";
    case energy::Periodicity::Kind::kMonth:
      return "%Y-%m";
  }
  return "%Y-%m-%d";
}

// The first and last round's times in the range the filter gives.
std::pair<int64_t, int64_t> round_span(Store& store, const StoredMeter& meter, const RoundFilter& filter) {
  // The first walk starts at `from` with no earlier rounds and keeps only the first round it
  // yields. The second starts at `to` with one round before it, so it keeps the last round before
  // `to`, or the store's last round when there is no `to`.
  int64_t first = kNoTime, last = kNoTime;
  store.for_each_record(meter, filter.from_ms.value_or(std::numeric_limits<int64_t>::min()), 0,
                        [&first](int64_t t, const unsigned char*) {
                          first = t;
                          return false;
                        });
  store.for_each_record(meter, filter.to_ms.value_or(std::numeric_limits<int64_t>::max()), 1,
                        [&last](int64_t t, const unsigned char*) {
                          last = t;
                          return false;
                        });
  return {first, last};
}

std::string meter_title(const StoredMeter& meter) {
  const std::string slave = slave_label(meter.slave);
  std::string title = meter.name.empty() ? slave : meter.name + " (" + slave + ")";
  return meter.line.empty() ? title : meter.line + ", " + title;
}

void draw(const PlotRequest& request, const std::vector<energy::ReportRow>& rows,
          const energy::Periodicity& periodicity, const std::string& title) {
  bool exported = false;
  // Export bars and their plot clause appear only when some row's export counter is non-zero.
  for (const energy::ReportRow& row : rows) exported |= row.energy_cwh(energy::Counter::kExportActive) != 0;
  ScratchDir scratch;
  const std::string data_path = scratch.file("energy.tsv");
  const std::string script_path = scratch.file("energy.gp");
  // Times on the wall clock (local time read as UTC), which gnuplot labels as they are.
  const auto wall_s = [](int64_t utc_ms, int64_t offset_ms) {
    return static_cast<double>(utc_ms + offset_ms) / kMsPerS;
  };
  {
    std::ofstream data(data_path);
    data << std::fixed << std::setprecision(3);
    for (const energy::ReportRow& row : rows) {
      const double start = wall_s(row.start_ms, row.start_offset_ms);
      // The bar length comes from the UTC ends of the row.
      const double length = static_cast<double>(row.end_ms - row.start_ms) / kMsPerS;
      // Side by side with export, one bar without.
      const double share = exported ? 0.4 : 0.8;
      // The columns are import bar centre, export bar centre, bar width, import kWh and export
      // kWh. With export, bars 0.4 of the period wide are centred at 0.3 and 0.7 of it; without,
      // one bar 0.8 wide sits in the middle. For an hour starting at 3600 s, that gives centres
      // 4680 and 6120 and a width of 1440.
      data << start + length * (exported ? 0.3 : 0.5) << '\t' << start + length * 0.7 << '\t' << length * share << '\t'
           << row.energy_kwh(energy::Counter::kImportActive) << '\t' << row.energy_kwh(energy::Counter::kExportActive)
           << '\n';
    }
    if (!data) throw RunnerError("cannot write the chart's data to " + data_path);
  }
  // rows is not empty here, because plot_energy returns before draw when it is.
  const energy::ReportRow& first = rows.front();
  const energy::ReportRow& last = rows.back();
  std::ofstream script(script_path);
  // The x range runs from the first row's start to the last row's end on the same wall-clock scale
  // as the data.
  script << terminal_lines(request.output) << "set title " << quoted(title) << "\n"
         << "set xdata time\nset timefmt \"%s\"\nset format x \"" << tick_format(periodicity) << "\"\n"
         << std::fixed << std::setprecision(3) << "set xrange [\"" << wall_s(first.start_ms, first.start_offset_ms)
         << "\":\"" << wall_s(last.end_ms, last.end_offset_ms) << "\"]\n"
         << "set xlabel "
         << quoted("local time, " + iso_time(WallClock::time_point(std::chrono::milliseconds(first.start_ms)), 0) +
                   " to " + iso_time(WallClock::time_point(std::chrono::milliseconds(last.end_ms)), 0))
         << "\n"
         << "set ylabel " << quoted("active energy per " + period_words(periodicity) + " (kWh)") << "\n"
         << "set yrange [0:*]\nset grid ytics\nset key outside right top\nset style fill solid 0.8 border -1\n"
         << "plot " << quoted(data_path) << " using 1:4:3 with boxes lc rgb \"#2471a3\" title \"imported\"";
  if (exported) script << ", " << quoted(data_path) << " using 2:5:3 with boxes lc rgb \"#d4a017\" title \"exported\"";
  script << "\n";
  if (!script) throw RunnerError("cannot write the chart's script to " + script_path);
  // The script is closed before gnuplot runs so that all of it is on disk.
  script.close();
  const std::string failure = run_gnuplot(script_path);
  if (!failure.empty()) throw RunnerError(failure);
}

}  // namespace

int plot_energy(const PlotRequest& request, std::ostream& err) {
  // The output ending is checked before the store is opened, so a bad name costs no reading.
  if (!ends_with(request.output, ".png") && !ends_with(request.output, ".svg")) {
    note(err, LogLevel::kError) << "plot needs -o FILE.png or FILE.svg" << std::endl;
    return kExitFailure;
  }
  try {
    Store store(request.store_path, Store::Access::kRead);
    const ChosenMeter chosen = choose_meter(store, request.meter);
    if (!chosen.meter) {
      note(err, LogLevel::kError) << chosen.message << std::endl;
      return chosen.status;
    }
    const StoredMeter& meter = *chosen.meter;
    const auto [first, last] = round_span(store, meter, request.filter);
    // When rounds lie only before `from` and after `to`, first is at or after `to` and last is
    // before `from`, so first > last.
    if (first == kNoTime || last == kNoTime || first > last) {
      note(err, LogLevel::kError) << "store " << request.store_path << " holds no rounds of " << meter_title(meter)
                                  << " in that time" << std::endl;
      return kExitIncomplete;
    }
    energy::ReportOptions options;
    // For example, rounds spanning 10 days with no --every give daily bars.
    options.every = request.every.value_or(bars_for(last - first));
    options.from_ms = request.filter.from_ms;
    options.to_ms = request.filter.to_ms;
    energy::LocalZone zone;
    const std::vector<energy::ReportRow> rows = meter_rows(store, meter, options, zone);
    // The rounds exist but the computation can still yield no period, which also counts as nothing
    // to draw.
    if (rows.empty()) {
      note(err, LogLevel::kError) << "no period of " << meter_title(meter) << " to draw" << std::endl;
      return kExitIncomplete;
    }
    draw(request, rows, options.every, meter_title(meter) + ": active energy per " + period_words(options.every));
  } catch (const RunnerError& e) {
    note(err, LogLevel::kError) << "plot " << request.output << ": " << e.what() << std::endl;
    return kExitFailure;
  } catch (const std::invalid_argument& e) {
    note(err, LogLevel::kError) << "plot " << request.output << ": " << e.what() << std::endl;
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace runner
