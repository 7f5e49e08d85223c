/*
 * Draws one meter's voltage, current or power from a store as a gnuplot line chart, and hands
 * energy to plot_energy. plot_rounds checks the request, chooses the meter and reads every round
 * in the time range into samples, decoding each stored record through the view's row table. draw
 * then thins the samples, writes a tab-separated data file and a script into a scratch folder, and
 * runs gnuplot. A store error, a missing or ambiguous meter, an empty range and a gnuplot failure
 * each end with a message on err and an exit status.
 */
#include "runner/commands/plot.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "adw300/json_view_rows.h"
#include "runner/commands/gnuplot.h"
#include "runner/commands/plot_energy.h"
#include "runner/core/clocks.h"
#include "runner/core/log_line.h"
#include "runner/core/meter_identity.h"
#include "runner/core/runner_error.h"
#include "runner/core/time_text.h"
#include "runner/meter/meter_values.h"

namespace runner {

namespace {

// This is the most lines a chart has. The Quantity arrays and Sample::values are sized by it.
constexpr std::size_t kMaxSeries = 4;

// What --what draws: view members by their ASCII names, one line each.
struct Quantity {
  const char* what;
  const char* label;  // y axis, before the unit
  // A nullptr ends the list before kMaxSeries, which is how series_count reads it.
  const char* names[kMaxSeries];
  const char* titles[kMaxSeries];
};

// Voltage and current have three series and a null fourth name; power fills all four. Each name
// must be a row of the JSON view, which the static_assert below checks at compile time.
constexpr Quantity kQuantities[] = {
    {"voltage", "phase voltage", {"voltage_a", "voltage_b", "voltage_c", nullptr}, {"phase A", "phase B", "phase C"}},
    {"current", "phase current", {"current_a", "current_b", "current_c", nullptr}, {"phase A", "phase B", "phase C"}},
    {"power",
     "active power",
     {"active_power_a", "active_power_b", "active_power_c", "active_power_total"},
     {"phase A", "phase B", "phase C", "total"}},
};
// Energy is bars per period (plot_energy.cpp), not a line of the counter.
constexpr const char* kEnergy = "energy";

// Evaluated at compile time. index_of_name returns kRowCount for a name it does not know, so any
// such name fails the build.
constexpr bool quantities_are_rows() {
  for (const Quantity& q : kQuantities) {
    for (const char* name : q.names) {
      if (name && json_view::index_of_name(name) == json_view::kRowCount) return false;
    }
  }
  return true;
}
static_assert(quantities_are_rows(), "every series is a member of the view");

// A week at one round a second is 604800 rounds; the chart draws at most
// this many points per line, each the mean of the rounds in its slot.
constexpr std::size_t kMaxPoints = 2000;

// Room either side of the first and last round; also keeps a range of one
// round from being empty.
constexpr double kMarginS = 1;

struct Sample {
  int64_t received_ms;
  double values[kMaxSeries];
};

const Quantity* find_quantity(const std::string& what) {
  for (const Quantity& q : kQuantities) {
    if (what == q.what) return &q;
  }
  return nullptr;
}

std::size_t series_count(const Quantity& q) {
  std::size_t n = 0;
  while (n < kMaxSeries && q.names[n]) ++n;
  return n;
}

// Means over equal time slots, so a long range stays a readable line.
std::vector<Sample> thin_out(const std::vector<Sample>& samples, std::size_t series) {
  // At most kMaxPoints samples pass through unchanged.
  if (samples.size() <= kMaxPoints) return samples;
  const int64_t first = samples.front().received_ms;
  // The +1 keeps the span above zero and keeps the last sample's slot below kMaxPoints. Rounds at
  // 0 through 9999 ms give a span of 10000, so the last one lands in slot 9999/10000*2000 = 1999.
  const double span = static_cast<double>(samples.back().received_ms - first) + 1;
  std::vector<Sample> points;
  std::size_t count = 0;
  Sample sum{};
  std::size_t slot = 0;
  // Emits the mean time and values of the samples gathered for the current slot, then resets. A
  // slot no sample fell into produces no point.
  const auto flush = [&] {
    if (count == 0) return;
    Sample mean{sum.received_ms / static_cast<int64_t>(count), {}};
    for (std::size_t s = 0; s < series; ++s) mean.values[s] = sum.values[s] / static_cast<double>(count);
    points.push_back(mean);
    sum = Sample{};
    count = 0;
  };
  for (const Sample& sample : samples) {
    // For example, with first at 0 and span 10000, a sample at 2500 ms goes to slot 500.
    const auto at = static_cast<std::size_t>(static_cast<double>(sample.received_ms - first) / span * kMaxPoints);
    // Samples are in time order, so a change of slot closes the previous one for good.
    if (at != slot) flush();
    slot = at;
    sum.received_ms += sample.received_ms;
    for (std::size_t s = 0; s < series; ++s) sum.values[s] += sample.values[s];
    ++count;
  }
  flush();
  return points;
}

// Tick labels as fine as the range needs.
std::string time_format(double span_s) {
  constexpr double kHour = 3600;
  constexpr double kTwoDays = 2 * 24 * kHour;
  // A 30-minute range shows clock times only, a one-day range shows month-day over hour-minute,
  // and a week adds the year.
  if (span_s < kHour) return "%H:%M:%S";
  if (span_s < kTwoDays) return "%m-%d\n%H:%M";
  return "%Y-%m-%d\n%H:%M";
}

std::string chart_title(const StoredMeter& meter, const Quantity& q) {
  // For example, a meter named "incomer" on line "line1" gets the name with its slave label in
  // parentheses, then ", line line1: phase voltage".
  std::string title = meter.name.empty() ? slave_label(meter.slave) : meter.name + " (" + slave_label(meter.slave) + ")";
  if (!meter.line.empty()) title += ", line " + meter.line;
  return title + ": " + q.label;
}

}  // namespace

const char* plot_quantities_help() {
  return "voltage (phases A-C, V), current (A), power (active, phases and total, kW), energy (active, imported and "
         "exported per hour, day or month: --every, kWh)";
}

bool is_plot_quantity(const std::string& what) {
  return find_quantity(what) != nullptr || what == kEnergy;
}

namespace {

// The selected rounds' values of the quantity's series, in time order.
std::vector<Sample> read_samples(Store& store, const RoundFilter& filter, const Quantity& q) {
  const std::size_t series = series_count(q);
  std::size_t rows[kMaxSeries] = {};
  // Row indexes are looked up once by name, not per round.
  for (std::size_t s = 0; s < series; ++s) rows[s] = json_view::index_of_name(q.names[s]);
  std::vector<Sample> samples;
  store.for_each(filter, [&](const StoredRound& round) {
    AcrelADW300_Data_t record;
    // The record bytes are copied into a local struct before any row reads them.
    std::memcpy(&record, round.record.data(), sizeof record);
    Sample sample{round.received_ms, {}};
    // Each series is the double value of its view row for this round's record.
    for (std::size_t s = 0; s < series; ++s) sample.values[s] = row_value(json_view::kRows[rows[s]], record).as_double();
    samples.push_back(sample);
    // Always true: every round the filter selects is read.
    return true;
  });
  return samples;
}

// The chart's data and gnuplot script in a scratch folder, then gnuplot.
void draw(const PlotRequest& request, const Quantity& q, const std::vector<Sample>& samples, const std::string& title) {
  const std::size_t series = series_count(q);
  const std::vector<Sample> points = thin_out(samples, series);
  ScratchDir scratch;
  const std::string data_path = scratch.file("data.tsv");
  const std::string script_path = scratch.file("chart.gp");
  {
    std::ofstream data(data_path);
    data.precision(10);
    for (const Sample& p : points) {
      // Column 1 is seconds since the epoch, matching timefmt "%s"; columns 2 onward are the
      // series in order.
      data << static_cast<double>(p.received_ms) / kMsPerS;
      for (std::size_t s = 0; s < series; ++s) data << '\t' << p.values[s];
      data << '\n';
    }
    if (!data) throw RunnerError("cannot write the chart's data to " + data_path);
  }
  // The y label's unit comes from the first series' row alone.
  const std::string unit = json_view::row_of_name(q.names[0])->unit;
  // The x range uses the first and last rounds before thinning, widened by kMarginS on each side.
  const double first_s = static_cast<double>(samples.front().received_ms) / kMsPerS;
  const double last_s = static_cast<double>(samples.back().received_ms) / kMsPerS;
  std::ofstream script(script_path);
  // The data file writes missing values as nan, and gnuplot skips them rather than plotting them.
  script << terminal_lines(request.output) << "set title " << quoted(title) << "\n"
         << "set xdata time\nset timefmt \"%s\"\nset format x \"" << time_format(last_s - first_s) << "\"\n"
         << std::fixed << std::setprecision(3) << "set xrange [\"" << first_s - kMarginS << "\":\"" << last_s + kMarginS
         << "\"]\n"
         << "set xlabel "
         << quoted("received (UTC), " + iso_utc(samples.front().received_ms) + " to " +
                   iso_utc(samples.back().received_ms))
         << "\n"
         << "set ylabel " << quoted(std::string(q.label) + " (" + unit + ")") << "\n"
         << "set grid\nset key outside right top\nset datafile missing \"nan\"\n"
         << "plot ";
  // There is one plot clause per series: column s+2 of the data file, titled from the quantity.
  for (std::size_t s = 0; s < series; ++s) {
    script << (s ? ", " : "") << quoted(data_path) << " using 1:" << s + 2 << " with lines lw 1.5 title "
           << quoted(q.titles[s]);
  }
  script << "\n";
  if (!script) throw RunnerError("cannot write the chart's script to " + script_path);
  // The script is closed before gnuplot runs so that all of it is on disk.
  script.close();
  const std::string failure = run_gnuplot(script_path);
  // ScratchDir removes the data and script whether draw returns or throws.
  if (!failure.empty()) throw RunnerError(failure);
}

}  // namespace

int plot_rounds(const PlotRequest& request, std::ostream& err) {
  // Energy with a meter choice goes to the bar chart. Energy without one falls through and is
  // refused below, because find_quantity does not know it.
  if (request.what == kEnergy && request.meter.any()) return plot_energy(request, err);
  const Quantity* q = find_quantity(request.what);
  const bool png = ends_with(request.output, ".png");
  // Everything is checked before the store is opened, so a bad request costs no reading.
  if (!q || !request.meter.any() || (!png && !ends_with(request.output, ".svg"))) {
    note(err, LogLevel::kError) << "plot needs --name or --slave, --what " << plot_quantities_help()
                                << ", and -o FILE.png or FILE.svg" << std::endl;
    return kExitFailure;
  }
  std::vector<Sample> samples;
  std::optional<StoredMeter> meter;
  try {
    Store store(request.store_path, Store::Access::kRead);
    const ChosenMeter chosen = choose_meter(store, request.meter);
    if (!chosen.meter) {
      note(err, LogLevel::kError) << chosen.message << std::endl;
      return chosen.status;
    }
    meter = chosen.meter;
    // The meter fields come from the chosen meter and the time range from the request.
    RoundFilter filter = filter_of(*meter);
    filter.from_ms = request.filter.from_ms;
    filter.to_ms = request.filter.to_ms;
    samples = read_samples(store, filter, *q);
  } catch (const StoreError& e) {
    note(err, LogLevel::kError) << e.what() << std::endl;
    return kExitFailure;
  }
  if (samples.empty()) {
    // The substr cuts the title at its last ':', dropping the quantity and leaving only the meter
    // part.
    note(err, LogLevel::kError) << "store " << request.store_path << " holds no rounds of "
                                << chart_title(*meter, *q).substr(0, chart_title(*meter, *q).rfind(':'))
                                << " in that time" << std::endl;
    return kExitIncomplete;
  }
  try {
    // The store went out of scope with the try block, so only the samples are kept while gnuplot
    // runs.
    draw(request, *q, samples, chart_title(*meter, *q));
  } catch (const RunnerError& e) {
    note(err, LogLevel::kError) << "plot " << request.output << ": " << e.what() << std::endl;
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace runner
