/*
 * Writes the Prometheus text exposition served on /metrics from the board's snapshots.
 * render_metrics drops null snapshots and decides once per meter whether its data is current. It
 * then appends the families in a fixed order: build info, meter up and info, the value families of
 * kSeries, demand and the energy guard's counts, the health families, and the alarms. Each family
 * is a HELP and TYPE header from family_header followed by samples from sample(), whose labels are
 * the meter's own plus at most one more. Values and demand are written only for current meters,
 * while up, info, the health counters and the alarm states stay for meters whose data went stale.
 */
#include "runner/outputs/http/metrics.h"

#include <cstring>

#include "runner/core/json_text.h"
#include "version/version.h"

namespace runner {

namespace {

enum class Type { kGauge, kCounter };

// One series per value; a family's series are consecutive. Everything in
// base units, as Prometheus names them: powers in watts (kW x 1000), active
// energies in joules (kWh x 3.6e6), reactive energies in var-seconds (kvarh x
// 3.6e6). The three-phase totals are families of their own, so that summing
// a family over its phases never counts twice.
struct SeriesRow {
  // Rows of one family must be adjacent: value_families finds a family's end by comparing
  // neighbours, so a family split apart would get two headers.
  const char* family;
  Type type;
  // Only the first row of a family has its help written; the later rows leave it empty.
  const char* help;
  double scale;     // from the view's unit to the family's
  const char* row;  // the member's name in the view's row table
  // Written after the meter's own labels; empty for a series with no label of its own.
  const char* label;
};

// kSecondsPerHour * 1000 turns kWh into joules: 1 kWh is 1000 W for 3600 s, or 3.6e6 J. The same
// factor turns kvarh into var-seconds.
constexpr double kSecondsPerHour = 3600;
constexpr Type kGauge = Type::kGauge;
constexpr Type kCounter = Type::kCounter;

// clang-format off
constexpr SeriesRow kSeries[] = {
    {"adw300_voltage_transformer_ratio", kGauge, "Voltage transformer (PT) ratio set in the meter.", 1, "voltage_ratio", ""},
    {"adw300_current_transformer_ratio", kGauge, "Current transformer (CT) ratio set in the meter.", 1, "current_ratio", ""},
    {"adw300_neutral_temperature_celsius", kGauge, "Temperature of the neutral terminal.", 1, "temperature_n", ""},
    {"adw300_voltage_volts", kGauge, "Phase-to-neutral voltage.", 1, "voltage_a", "phase=\"a\""},
    {"adw300_voltage_volts", kGauge, "", 1, "voltage_b", "phase=\"b\""},
    {"adw300_voltage_volts", kGauge, "", 1, "voltage_c", "phase=\"c\""},
    {"adw300_line_voltage_volts", kGauge, "Phase-to-phase voltage.", 1, "line_voltage_ab", "phase=\"ab\""},
    {"adw300_line_voltage_volts", kGauge, "", 1, "line_voltage_bc", "phase=\"bc\""},
    {"adw300_line_voltage_volts", kGauge, "", 1, "line_voltage_ca", "phase=\"ca\""},
    {"adw300_current_amperes", kGauge, "Phase current.", 1, "current_a", "phase=\"a\""},
    {"adw300_current_amperes", kGauge, "", 1, "current_b", "phase=\"b\""},
    {"adw300_current_amperes", kGauge, "", 1, "current_c", "phase=\"c\""},
    {"adw300_current_vector_sum_amperes", kGauge, "Vector sum of the three phase currents.", 1, "current_vector_sum", ""},
    {"adw300_active_power_watts", kGauge, "Active power per phase.", 1000, "active_power_a", "phase=\"a\""},
    {"adw300_active_power_watts", kGauge, "", 1000, "active_power_b", "phase=\"b\""},
    {"adw300_active_power_watts", kGauge, "", 1000, "active_power_c", "phase=\"c\""},
    {"adw300_three_phase_active_power_watts", kGauge, "Total active power.", 1000, "active_power_total", ""},
    {"adw300_reactive_power_volt_amperes_reactive", kGauge, "Reactive power per phase (whole kvar).", 1000, "reactive_power_a", "phase=\"a\""},
    {"adw300_reactive_power_volt_amperes_reactive", kGauge, "", 1000, "reactive_power_b", "phase=\"b\""},
    {"adw300_reactive_power_volt_amperes_reactive", kGauge, "", 1000, "reactive_power_c", "phase=\"c\""},
    {"adw300_three_phase_reactive_power_volt_amperes_reactive", kGauge, "Total reactive power (whole kvar).", 1000, "reactive_power_total", ""},
    {"adw300_apparent_power_volt_amperes", kGauge, "Apparent power per phase (whole kVA).", 1000, "apparent_power_a", "phase=\"a\""},
    {"adw300_apparent_power_volt_amperes", kGauge, "", 1000, "apparent_power_b", "phase=\"b\""},
    {"adw300_apparent_power_volt_amperes", kGauge, "", 1000, "apparent_power_c", "phase=\"c\""},
    {"adw300_three_phase_apparent_power_volt_amperes", kGauge, "Total apparent power (whole kVA).", 1000, "apparent_power_total", ""},
    {"adw300_power_factor_ratio", kGauge, "Power factor per phase.", 1, "power_factor_a", "phase=\"a\""},
    {"adw300_power_factor_ratio", kGauge, "", 1, "power_factor_b", "phase=\"b\""},
    {"adw300_power_factor_ratio", kGauge, "", 1, "power_factor_c", "phase=\"c\""},
    {"adw300_three_phase_power_factor_ratio", kGauge, "Total power factor.", 1, "power_factor_total", ""},
    {"adw300_digital_input", kGauge, "State of a digital input (1 closed).", 1, "di1", "input=\"1\""},
    {"adw300_digital_input", kGauge, "", 1, "di2", "input=\"2\""},
    {"adw300_digital_input", kGauge, "", 1, "di3", "input=\"3\""},
    {"adw300_digital_input", kGauge, "", 1, "di4", "input=\"4\""},
    {"adw300_frequency_hertz", kGauge, "Line frequency.", 1, "frequency", ""},
    {"adw300_active_energy_combined_joules_total", kCounter, "Combined active energy per phase.", kSecondsPerHour * 1000, "energy_active_combined_a", "phase=\"a\""},
    {"adw300_active_energy_combined_joules_total", kCounter, "", kSecondsPerHour * 1000, "energy_active_combined_b", "phase=\"b\""},
    {"adw300_active_energy_combined_joules_total", kCounter, "", kSecondsPerHour * 1000, "energy_active_combined_c", "phase=\"c\""},
    {"adw300_three_phase_active_energy_combined_joules_total", kCounter, "Combined active energy.", kSecondsPerHour * 1000, "energy_active_combined", ""},
    {"adw300_active_energy_import_joules_total", kCounter, "Imported (forward) active energy per phase.", kSecondsPerHour * 1000, "energy_active_import_a", "phase=\"a\""},
    {"adw300_active_energy_import_joules_total", kCounter, "", kSecondsPerHour * 1000, "energy_active_import_b", "phase=\"b\""},
    {"adw300_active_energy_import_joules_total", kCounter, "", kSecondsPerHour * 1000, "energy_active_import_c", "phase=\"c\""},
    {"adw300_three_phase_active_energy_import_joules_total", kCounter, "Imported (forward) active energy.", kSecondsPerHour * 1000, "energy_active_import", ""},
    {"adw300_active_energy_export_joules_total", kCounter, "Exported (reverse) active energy per phase.", kSecondsPerHour * 1000, "energy_active_export_a", "phase=\"a\""},
    {"adw300_active_energy_export_joules_total", kCounter, "", kSecondsPerHour * 1000, "energy_active_export_b", "phase=\"b\""},
    {"adw300_active_energy_export_joules_total", kCounter, "", kSecondsPerHour * 1000, "energy_active_export_c", "phase=\"c\""},
    {"adw300_three_phase_active_energy_export_joules_total", kCounter, "Exported (reverse) active energy.", kSecondsPerHour * 1000, "energy_active_export", ""},
    {"adw300_reactive_energy_import_volt_ampere_reactive_seconds_total", kCounter, "Imported (forward) reactive energy per phase.", kSecondsPerHour * 1000, "energy_reactive_import_a", "phase=\"a\""},
    {"adw300_reactive_energy_import_volt_ampere_reactive_seconds_total", kCounter, "", kSecondsPerHour * 1000, "energy_reactive_import_b", "phase=\"b\""},
    {"adw300_reactive_energy_import_volt_ampere_reactive_seconds_total", kCounter, "", kSecondsPerHour * 1000, "energy_reactive_import_c", "phase=\"c\""},
    {"adw300_three_phase_reactive_energy_import_volt_ampere_reactive_seconds_total", kCounter, "Imported (forward) reactive energy.", kSecondsPerHour * 1000, "energy_reactive_import", ""},
    {"adw300_reactive_energy_export_volt_ampere_reactive_seconds_total", kCounter, "Exported (reverse) reactive energy per phase.", kSecondsPerHour * 1000, "energy_reactive_export_a", "phase=\"a\""},
    {"adw300_reactive_energy_export_volt_ampere_reactive_seconds_total", kCounter, "", kSecondsPerHour * 1000, "energy_reactive_export_b", "phase=\"b\""},
    {"adw300_reactive_energy_export_volt_ampere_reactive_seconds_total", kCounter, "", kSecondsPerHour * 1000, "energy_reactive_export_c", "phase=\"c\""},
    {"adw300_three_phase_reactive_energy_export_volt_ampere_reactive_seconds_total", kCounter, "Exported (reverse) reactive energy.", kSecondsPerHour * 1000, "energy_reactive_export", ""},
};
// clang-format on

constexpr std::size_t kSeriesCount = sizeof kSeries / sizeof kSeries[0];

// Checked at compile time by the static_assert below. Each row of the view except the time rows
// must have exactly one series, no time row may have one, and each series must name an existing
// row. Adding a row without a series, or a series with a misspelt row, stops the build.
constexpr bool every_member_has_one_series() {
  for (const json_view::Row& row : json_view::kRows) {
    int found = 0;
    for (const SeriesRow& series : kSeries) found += json_view::same_text(series.row, row.name) ? 1 : 0;
    if (found != (row.kind == json_view::RowKind::kTime ? 0 : 1)) return false;
  }
  for (const SeriesRow& series : kSeries) {
    if (json_view::index_of_name(series.row) == json_view::kRowCount) return false;
  }
  return true;
}
static_assert(every_member_has_one_series(), "each member but the time: one series; every series a member");

// The row index of each series, resolved once.
struct SeriesIndex {
  std::size_t row[kSeriesCount];
  // row() zero-fills the array first, since a constexpr constructor must leave no member
  // uninitialised. Each index is then below kRowCount, as the assertion above proved.
  constexpr SeriesIndex() : row() {
    for (std::size_t i = 0; i < kSeriesCount; ++i) row[i] = json_view::index_of_name(kSeries[i].row);
  }
};
constexpr SeriesIndex kSeriesIndex;

// The help text goes out as given, so it must hold no newline or backslash, which the text format
// would need escaped.
void family_header(std::string* out, const char* family, const char* help, Type type) {
  *out += "# HELP ";
  *out += family;
  *out += ' ';
  *out += help;
  *out += "\n# TYPE ";
  *out += family;
  *out += type == Type::kCounter ? " counter\n" : " gauge\n";
}

// Writes name{labels,extra} and a space; each caller appends the value and the newline. labels is
// the meter's prebuilt label text.
void sample(std::string* out, const char* family, const std::string& labels, const char* extra_label) {
  *out += family;
  *out += '{';
  *out += labels;
  // With no extra label no comma is written, so the sample reads adw300_meter_up{labels} with no
  // trailing comma.
  if (extra_label[0] != '\0') {
    *out += ',';
    *out += extra_label;
  }
  *out += "} ";
}

using Meters = std::vector<std::shared_ptr<const MeterSnapshot>>;

// A value in the family's unit: exact where the scale is a power of ten
// (kW to W), else as a double.
void append_scaled(std::string* out, const Decimal& value, double scale) {
  Decimal scaled = value;
  // Moves the decimal point one place per factor of ten. 1.234 kW is units 1234 with 3 decimals,
  // and scale 1000 takes it to 0 decimals and scale 1, so 1234 W is written exactly. 12.34 kWh
  // with scale 3.6e6 loses both decimals and keeps scale 36000, so 1234 x 36000 = 44424000 J goes
  // through a double.
  for (; scale >= 10 && scaled.decimals > 0; scale /= 10) --scaled.decimals;
  // scale is 1 here only when every factor of ten was absorbed; a scale of 1 from the start skips
  // the loop.
  if (scale == 1) {
    append_decimal(out, scaled);
  } else {
    append_number(out, scaled.as_double() * scale);
  }
}

// Walks kSeries one family at a time, with end at the first row of a different family. The header
// is written even when no meter is current, and within a family each meter's series stay together,
// in table order.
void value_families(const Meters& meters, const std::vector<bool>& current, std::string* out) {
  for (std::size_t first = 0; first < kSeriesCount;) {
    std::size_t end = first + 1;
    while (end < kSeriesCount && std::strcmp(kSeries[end].family, kSeries[first].family) == 0) ++end;
    family_header(out, kSeries[first].family, kSeries[first].help, kSeries[first].type);
    for (std::size_t m = 0; m < meters.size(); ++m) {
      if (!current[m]) continue;
      for (std::size_t s = first; s < end; ++s) {
        // A row the meter does not publish is left out rather than written with an old value.
        if (!meters[m]->publishes(kSeriesIndex.row[s])) continue;
        sample(out, kSeries[s].family, meters[m]->labels, kSeries[s].label);
        append_scaled(out, meters[m]->values[kSeriesIndex.row[s]], kSeries[s].scale);
        *out += '\n';
      }
    }
    first = end;
  }
}

// A demand in watts: the outputs' kW to the watt.
void append_watts(std::string* out, double kw) {
  // Reads demand_kw's units with no decimals, so the watt figure depends on the number of decimals
  // demand_kw rounds to.
  append_decimal(out, Decimal{demand_kw(kw).units, 0});
}

// Demand, from the import counter (runner/stages/energy_stage.h), for the
// meters whose data is current; the guard's counts for every meter with a
// readout.
void energy_families(const Meters& meters, const std::vector<bool>& current, std::string* out) {
  // Writes one sample in watts; shared by the demand families below.
  const auto demand_sample = [out](const MeterSnapshot& meter, const char* family, const char* label, double value) {
    sample(out, family, meter.labels, label);
    append_watts(out, value);
    *out += '\n';
  };
  family_header(out, "adw300_active_power_demand_watts",
                "Average active power over the demand window, from the import counter: the window in progress so "
                "far (window=\"current\") and the last completed one (window=\"last\").",
                Type::kGauge);
  for (std::size_t m = 0; m < meters.size(); ++m) {
    // A meter without the energy stage, or whose data is not current, gets no demand samples,
    // though the family header stays.
    if (!current[m] || !meters[m]->energy) continue;
    const energy::DemandNow& demand = meters[m]->energy->demand;
    // The window in progress and the last completed one are each optional, so a meter may show
    // either, both or neither.
    if (demand.current)
      demand_sample(*meters[m], "adw300_active_power_demand_watts", "window=\"current\"", demand.current->kw);
    if (demand.last) demand_sample(*meters[m], "adw300_active_power_demand_watts", "window=\"last\"", demand.last->kw);
  }
  family_header(out, "adw300_active_power_demand_month_max_watts", "The month's highest completed demand window.",
                Type::kGauge);
  for (std::size_t m = 0; m < meters.size(); ++m) {
    if (!current[m] || !meters[m]->energy || !meters[m]->energy->demand.period_max) continue;
    demand_sample(*meters[m], "adw300_active_power_demand_month_max_watts", "",
                  meters[m]->energy->demand.period_max->kw);
  }
  family_header(out, "adw300_active_power_demand_month_max_timestamp_seconds",
                "Unix time the month's highest demand window ended.", Type::kGauge);
  for (std::size_t m = 0; m < meters.size(); ++m) {
    if (!current[m] || !meters[m]->energy || !meters[m]->energy->demand.period_max) continue;
    sample(out, "adw300_active_power_demand_month_max_timestamp_seconds", meters[m]->labels, "");
    // end_ms / 1000 is integer division, so the timestamp is the whole second in which the window
    // ended.
    append_number(out, meters[m]->energy->demand.period_max->end_ms / 1000);
    *out += '\n';
  }
  // Unlike demand, these counters are written for every meter with an energy readout, current or
  // not, so a counter does not vanish while its meter is stale.
  const auto count_family = [&](const char* family, const char* help, uint64_t EnergyReadout::*count) {
    family_header(out, family, help, Type::kCounter);
    for (const auto& meter : meters) {
      if (!meter->energy) continue;
      sample(out, family, meter->labels, "");
      append_number(out, static_cast<int64_t>(meter->energy.get()->*count));
      *out += '\n';
    }
  };
  count_family("adw300_energy_held_rounds_total",
               "Rounds with an energy counter reading lower than its last accepted one, which was not published.",
               &EnergyReadout::held_rounds);
  count_family("adw300_energy_resets_total",
               "Energy counters taken as reset or replaced: a lower reading that persisted.",
               &EnergyReadout::resets_total);
}

// A health family: one sample per meter (or per meter and kind), where the
// meter has a value for it.
template <typename Write>
void health_family(const Meters& meters, const char* family, const char* help, Type type, Write write,
                   std::string* out) {
  // The header is written once, even if write adds no sample for any meter.
  family_header(out, family, help, type);
  for (const auto& meter : meters) write(*meter, out);
}

// Which meters there are and whether each is up: a meter whose data is not
// current stays on /metrics at 0, so an alert needs no absent().
void meter_families(const Meters& meters, const std::vector<bool>& current, std::string* out) {
  // Every meter gets a sample here, current or not.
  family_header(out, "adw300_meter_up", "1 while the meter's data is current, else 0.", kGauge);
  for (std::size_t m = 0; m < meters.size(); ++m) {
    sample(out, "adw300_meter_up", meters[m]->labels, "");
    *out += current[m] ? "1\n" : "0\n";
  }
  family_header(out, "adw300_meter_info", "The meters polled; simulated=\"true\" for the built-in simulated meter.",
                kGauge);
  for (const auto& meter : meters) {
    // simulated is always present as a label, true or false, and each sample's value is 1.
    sample(out, "adw300_meter_info", meter->labels, meter->meter->simulated ? "simulated=\"true\"" : "simulated=\"false\"");
    *out += "1\n";
  }
}

void build_family(std::string* out) {
  // A single sample of 1; its information is carried in its two labels.
  family_header(out, "adw300_build_info", "The gateway's version and the source revision it was built from.", kGauge);
  *out += "adw300_build_info{version=\"";
  *out += version::project_version();
  *out += "\",revision=\"";
  *out += version::source_revision();
  *out += "\"} 1\n";
}

void health_families(const Meters& meters, std::string* out) {
  // counter(family, member) returns a writer for one int member of MeterCounts, so the two round
  // counters share one body.
  const auto counter = [](const char* family, int MeterCounts::*count) {
    return [family, count](const MeterSnapshot& meter, std::string* text) {
      sample(text, family, meter.labels, "");
      append_number(text, static_cast<int64_t>(meter.counts.*count));
      *text += '\n';
    };
  };
  health_family(meters, "adw300_rounds_completed_total", "Polling rounds that completed.", kCounter,
                counter("adw300_rounds_completed_total", &MeterCounts::rounds_completed), out);
  health_family(meters, "adw300_rounds_abandoned_total", "Polling rounds abandoned after a line error.", kCounter,
                counter("adw300_rounds_abandoned_total", &MeterCounts::rounds_abandoned), out);
  health_family(
      meters, "adw300_line_errors_total", "Failed requests on the line, and writes echoed otherwise than written, by kind.", kCounter,
      [](const MeterSnapshot& meter, std::string* text) {
        for (std::size_t kind = 0; kind < kLineErrorKinds; ++kind) {
          // Kinds are written as LineError values 1 to kLineErrorKinds, with index 0 giving 1.
          // Each kind gets a sample even at 0, so its series exists before its first error.
          const auto error = static_cast<LineError>(kind + 1);
          const std::string label = std::string("kind=\"") + error_key(error) + "\"";
          sample(text, "adw300_line_errors_total", meter.labels, label.c_str());
          append_number(text, static_cast<int64_t>(meter.counts.errors.of(error)));
          *text += '\n';
        }
      },
      out);
  health_family(meters, "adw300_meter_skipped",
                "1 while the meter, after abandoned rounds in a row, is polled in one sweep of several only, else 0.", kGauge,
                [](const MeterSnapshot& meter, std::string* text) {
                  sample(text, "adw300_meter_skipped", meter.labels, "");
                  *text += meter.counts.skipped ? "1\n" : "0\n";
                },
                out);
  health_family(
      meters, "adw300_last_completed_round_timestamp_seconds", "Unix time the last completed round ended.", kGauge,
      [](const MeterSnapshot& meter, std::string* text) {
        // No sample before the first completed round, rather than a timestamp of 0.
        if (!meter.has_data) return;
        sample(text, "adw300_last_completed_round_timestamp_seconds", meter.labels, "");
        append_number(text, seconds_since_epoch(meter.completed_at));
        *text += '\n';
      },
      out);
  const auto round_time = [](const char* family, double MeterSnapshot::*seconds) {
    return [family, seconds](const MeterSnapshot& meter, std::string* text) {
      // Both round times are written only once the meter has had a round, completed or abandoned.
      if (!meter.has_round) return;
      sample(text, family, meter.labels, "");
      append_number(text, meter.*seconds);
      *text += '\n';
    };
  };
  health_family(meters, "adw300_last_round_duration_seconds",
                "Wall time of the last round, completed or not, from its first request to the silence after its last reply.",
                kGauge, round_time("adw300_last_round_duration_seconds", &MeterSnapshot::last_round_s), out);
  health_family(meters, "adw300_round_wire_floor_seconds",
                "The least time a round takes on this line: its frames and silences at the line's rate.", kGauge,
                round_time("adw300_round_wire_floor_seconds", &MeterSnapshot::wire_s), out);
}

// True as soon as any meter has alarm states.
bool judged_for_alarms(const Meters& meters) {
  for (const auto& meter : meters) {
    if (!meter->alarms.empty()) return true;
  }
  return false;
}

// Each alarm a meter is judged for, 0 or 1, whether its data is current or
// not: a meter that stopped answering is when its alarms matter most (its
// meter_down alarm among them; adw300_meter_up says whether its data is current).
void alarm_families(const Meters& meters, std::string* out) {
  // When no meter is judged for any alarm, the family is left out, header included.
  if (!judged_for_alarms(meters)) return;
  health_family(
      meters, "adw300_alarm_active", "1 while the power-quality alarm is raised (docs/alarms.md), else 0.", kGauge,
      [](const MeterSnapshot& meter, std::string* text) {
        for (const alarms::AlarmState& alarm : meter.alarms) {
          // Each state a meter is judged for gets a sample, raised or not; the alarm and phase
          // names go into the label text as they are.
          const std::string label = std::string("alarm=\"") + alarm.alarm + "\",phase=\"" + alarm.phase + "\"";
          sample(text, "adw300_alarm_active", meter.labels, label.c_str());
          *text += alarm.active ? "1\n" : "0\n";
        }
      },
      out);
}

}  // namespace

// A linear search of kSeries by row name. A name with no series, such as a time row, gives a
// default MetricSeries.
MetricSeries metric_series_of(const char* row_name) {
  for (const SeriesRow& series : kSeries) {
    if (std::strcmp(series.row, row_name) == 0) return {series.family, series.label};
  }
  return {};
}

// Null snapshots are dropped first so that every helper below may dereference each meter.
void render_metrics(const Meters& all, double interval_s, MonoClock::time_point now, std::string* out) {
  Meters meters;
  meters.reserve(all.size());
  for (const auto& meter : all) {
    if (meter) meters.push_back(meter);
  }
  std::vector<bool> current(meters.size());
  // current is worked out once per meter, so every family of one scrape agrees on it.
  for (std::size_t m = 0; m < meters.size(); ++m) current[m] = is_current(*meters[m], interval_s, now);
  out->clear();
  // About 3.7 kB per current meter.
  out->reserve(4096 + meters.size() * 4096);
  // The order of families is fixed, and each family is written in one piece, all its samples under
  // its own header, as the text format expects.
  build_family(out);
  meter_families(meters, current, out);
  value_families(meters, current, out);
  energy_families(meters, current, out);
  health_families(meters, out);
  alarm_families(meters, out);
}

}  // namespace runner
