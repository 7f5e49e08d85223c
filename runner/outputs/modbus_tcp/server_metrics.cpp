/*
 * Renders ServerCounters from two row tables, so the /metrics text and the exit summary list the
 * same series in the same order, with the exception counts per code generated between the two
 * tables. Each row reaches its counter through a pointer to member.
 */
#include "runner/outputs/modbus_tcp/server_metrics.h"

#include <cstdio>

namespace runner::modbus_tcp {

namespace {

enum class Type { kCounter, kGauge };

// One series per row; a family's series are consecutive, its help and type
// on its first row.
struct SeriesRow {
  // Rows of one family must be consecutive, and only the first carries help; the rest leave it
  // empty.
  const char* family;
  Type type;
  const char* help;
  const char* label;  // `reason="idle"`, or ""
  uint64_t ServerCounters::*value;
  const char* summary;  // its words in the summary line
  // Makes server_summary() put "; " before this row instead of ", ".
  bool group = false;   // the summary line starts a group with it
};

// clang-format off
constexpr SeriesRow kRequestSeries[] = {
    {"adw300_modbus_tcp_requests_total", Type::kCounter, "Modbus TCP requests with a valid header, answered or forwarded.", "", &ServerCounters::requests, "requests"},
};
// The closed_total rows after the first have empty help, so HELP and TYPE appear once for the
// whole family.
constexpr SeriesRow kWriteAndConnectionSeries[] = {
    {"adw300_modbus_tcp_writes_forwarded_total", Type::kCounter, "Modbus TCP writes handed to the meters' lines.", "", &ServerCounters::writes_forwarded, "writes forwarded", true},
    {"adw300_modbus_tcp_writes_timed_out_total", Type::kCounter, "Forwarded writes answered 0B at the write deadline.", "", &ServerCounters::writes_timed_out, "timed out"},
    {"adw300_modbus_tcp_connections_accepted_total", Type::kCounter, "Modbus TCP client connections accepted.", "", &ServerCounters::connections_accepted, "connections accepted", true},
    {"adw300_modbus_tcp_connections_refused_total", Type::kCounter, "Connections refused at a limit with none to give way.", "", &ServerCounters::connections_refused, "refused"},
    {"adw300_modbus_tcp_connections", Type::kGauge, "Modbus TCP client connections open.", "", &ServerCounters::connections_current, "open"},
    {"adw300_modbus_tcp_connections_closed_total", Type::kCounter, "Modbus TCP client connections closed, by reason.", "reason=\"peer\"", &ServerCounters::connections_closed_by_peer, "closed by peer"},
    {"adw300_modbus_tcp_connections_closed_total", Type::kCounter, "", "reason=\"idle\"", &ServerCounters::connections_closed_idle, "idle"},
    {"adw300_modbus_tcp_connections_closed_total", Type::kCounter, "", "reason=\"deadline\"", &ServerCounters::connections_closed_deadline, "past the frame deadline"},
    {"adw300_modbus_tcp_connections_closed_total", Type::kCounter, "", "reason=\"malformed\"", &ServerCounters::connections_closed_malformed, "malformed"},
    {"adw300_modbus_tcp_connections_closed_total", Type::kCounter, "", "reason=\"evicted\"", &ServerCounters::connections_evicted, "evicted"},
};
// clang-format on

constexpr const char* kExceptionsFamily = "adw300_modbus_tcp_exceptions_total";

// "0B": exception codes as Modbus documents them.
std::string code_text(std::size_t code) {
  // Code 11 gives "0B" and code 4 gives "04".
  char text[8];
  std::snprintf(text, sizeof text, "%02zX", code);
  return text;
}

void append_series(const SeriesRow& row, const ServerCounters& counters, std::string* out) {
  // Empty help marks a continuation of the previous row's family.
  if (*row.help != '\0') {
    *out += std::string("# HELP ") + row.family + " " + row.help + "\n";
    *out += std::string("# TYPE ") + row.family + (row.type == Type::kCounter ? " counter\n" : " gauge\n");
  }
  *out += row.family;
  if (*row.label != '\0') *out += std::string("{") + row.label + "}";
  *out += " " + std::to_string(counters.*row.value) + "\n";
}

}  // namespace

void append_server_metrics(const ServerCounters& counters, std::string* out) {
  for (const SeriesRow& row : kRequestSeries) append_series(row, counters, out);
  *out += std::string("# HELP ") + kExceptionsFamily + " Modbus TCP exception replies, by exception code.\n";
  *out += std::string("# TYPE ") + kExceptionsFamily + " counter\n";
  // Code 0 is not an exception; every code from 1 up is written even when zero, so each series
  // exists from the start.
  for (std::size_t code = 1; code < kExceptionCodes; ++code) {
    *out += std::string(kExceptionsFamily) + "{code=\"" + code_text(code) + "\"} " +
            std::to_string(counters.exceptions[code]) + "\n";
  }
  for (const SeriesRow& row : kWriteAndConnectionSeries) append_series(row, counters, out);
}

std::string server_summary(const ServerCounters& counters) {
  std::string text;
  for (const SeriesRow& row : kRequestSeries)
    text += std::string(row.summary) + " " + std::to_string(counters.*row.value);
  text += ", exceptions";
  bool any = false;
  // Only codes with a count: exceptions[2] = 3 and [11] = 1 give ", exceptions 02 x3 0B x1", and
  // no codes give ", exceptions 0".
  for (std::size_t code = 1; code < kExceptionCodes; ++code) {
    if (counters.exceptions[code] == 0) continue;
    text += " " + code_text(code) + " x" + std::to_string(counters.exceptions[code]);
    any = true;
  }
  if (!any) text += " 0";
  for (const SeriesRow& row : kWriteAndConnectionSeries) {
    text += std::string(row.group ? "; " : ", ") + row.summary + " " + std::to_string(counters.*row.value);
  }
  return text;
}

}  // namespace runner::modbus_tcp
