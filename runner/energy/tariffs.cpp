/*
 * Reads a weekly tariff table from JSON and answers which tariff holds at a wall-clock time and
 * when it next changes. parse_tariffs checks each period (name, days, from, to), marks the minutes
 * of the week it covers, refuses overlaps, then folds the week's 10080 minutes into segments that
 * start where the tariff changes. Minutes no period covers take the default, whose index comes
 * after every named tariff. at_wall and next_change_wall search those segments by minute of the
 * week from Monday 00:00. Problems are gathered into `errors` with their path rather than thrown.
 */
#include "runner/energy/tariffs.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "runner/energy/local_zone.h"

namespace runner::energy {
namespace {

constexpr int kDayMinutes = 24 * 60;
constexpr int kWeekMinutes = 7 * kDayMinutes;
constexpr std::array<const char*, 7> kDayNames = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr const char* kPeriodKeys[] = {"name", "days", "from", "to"};
// Marks a minute no period holds; period indices stay below it because at most kMaxPeriods (64)
// are taken.
constexpr uint8_t kNoPeriod = 0xff;
constexpr Json::ArrayIndex kMaxPeriods = 64;

// The value's start offset goes with the error; when both offsets are zero the position is given
// as -1.
void add_error(std::vector<JsonError>& errors, const std::string& path, const Json::Value& value, std::string message) {
  errors.push_back({path, std::move(message), value.getOffsetStart() != 0 || value.getOffsetLimit() != 0
                                                  ? static_cast<ptrdiff_t>(value.getOffsetStart())
                                                  : ptrdiff_t{-1}});
}

int day_index(const std::string& name) {
  for (size_t i = 0; i < kDayNames.size(); ++i) {
    if (name == kDayNames[i]) return static_cast<int>(i);
  }
  return -1;
}

// "mon-fri,sun" -> the days, Monday first; empty string on success, else why.
std::string parse_days(const std::string& text, std::array<bool, 7>& days) {
  days.fill(false);
  size_t begin = 0;
  // `<=` lets an empty text or a trailing comma yield an empty item, which day_index then refuses.
  // "mon-fri,sun": "mon-fri" sets days 0 to 4, then "sun" ends at the text's end and begin passes
  // it.
  while (begin <= text.size()) {
    const size_t comma = std::min(text.find(',', begin), text.size());
    const std::string item = text.substr(begin, comma - begin);
    const size_t dash = item.find('-');
    const int first = day_index(item.substr(0, dash));
    // Without a dash, substr(0, npos) above took the whole item, so a single day is a range of
    // one.
    const int last = dash == std::string::npos ? first : day_index(item.substr(dash + 1));
    if (first < 0 || last < 0) {
      return "'" + item + "' is not a day or a range of days (mon tue wed thu fri sat sun, e.g. mon-fri,sun)";
    }
    if (last < first) return "'" + item + "' runs backwards: a range runs from mon towards sun";
    for (int d = first; d <= last; ++d) days[static_cast<size_t>(d)] = true;
    begin = comma + 1;
  }
  return {};
}

// "HH:MM" -> minutes; -1 when it is not one (24:00 only where allowed).
int parse_clock(const std::string& text, bool allow_24) {
  // "07:30" gives 450; "24:00" gives 1440 only when allow_24, which the caller passes for "to".
  if (text.size() != 5 || text[2] != ':') return -1;
  for (size_t i : {0, 1, 3, 4}) {
    if (text[i] < '0' || text[i] > '9') return -1;
  }
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (minutes > 59) return -1;
  if (hours < 24) return hours * 60 + minutes;
  return (allow_24 && hours == 24 && minutes == 0) ? kDayMinutes : -1;
}

bool usable_name(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Minute 1500 of the week is day 1, minute 60: "tue 01:00".
std::string minute_text(int minute_of_week) {
  const int day = minute_of_week / kDayMinutes, minute = minute_of_week % kDayMinutes;
  char text[16];
  snprintf(text, sizeof text, "%s %02d:%02d", kDayNames[static_cast<size_t>(day)], minute / 60, minute % 60);
  return text;
}

}  // namespace

// One name and one segment from minute 0, so every time of the week gets tariff 0.
TariffTable::TariffTable(std::string default_name) : names_{std::move(default_name)}, week_{{0, 0}} {}

size_t TariffTable::at_wall(int64_t wall_ms) const {
  // Shifting by four days makes minute 0 Monday 00:00 on the wall clock.
  const int64_t minute = floor_mod(wall_ms - 4 * kDayMs, 7 * kDayMs) / kMinuteMs;  // 1970-01-05 was a Monday
  // The first segment starting after the minute; the one before it holds the minute. week_ always
  // begins at minute 0, so after - 1 stays in range. With segments {0,2},{420,0},{1320,2}, minute
  // 500 finds {1320} and returns 0.
  const auto after = std::upper_bound(week_.begin(), week_.end(), minute,
                                      [](int64_t m, const Segment& s) { return m < s.start_minute; });
  return (after - 1)->tariff;
}

int64_t TariffTable::next_change_wall(int64_t wall_ms) const {
  // With one segment the tariff never changes.
  if (week_.size() < 2) return std::numeric_limits<int64_t>::max();
  const int64_t week_start = wall_ms - floor_mod(wall_ms - 4 * kDayMs, 7 * kDayMs);
  const int64_t into_week = wall_ms - week_start;
  for (const Segment& s : week_) {
    // Strictly later: a change exactly at wall_ms is where the current tariff began, so the next
    // one is returned.
    if (s.start_minute * kMinuteMs > into_week) return week_start + s.start_minute * kMinuteMs;
  }
  // Into the next week: its first minute changes the tariff only where the
  // week does not end as it begins (a night from Sunday into Monday).
  const Segment& first_change = week_.back().tariff == week_.front().tariff ? week_[1] : week_[0];
  return week_start + 7 * kDayMs + first_change.start_minute * kMinuteMs;
}

TariffTable parse_tariffs(const Json::Value& value, const std::string& path, std::vector<JsonError>& errors) {
  // Errors already in the vector belong to the caller; only new ones decide whether a table is
  // built.
  const size_t errors_before = errors.size();
  TariffTable table;
  if (!value.isObject()) {
    add_error(errors, path, value, "must be an object with \"default\" and \"periods\"");
    return table;
  }
  for (const std::string& key : value.getMemberNames()) {
    if (key != "default" && key != "periods") add_error(errors, path + "." + key, value[key], "unknown key (default, periods)");
  }
  const Json::Value& default_name = value["default"];
  if (!default_name.isString() || !usable_name(default_name.asString())) {
    add_error(errors, path + ".default", default_name,
              "must be the name of the tariff outside the periods: 1 to 32 letters, digits, '_' or '-'");
  }
  const Json::Value& periods = value["periods"];
  if (!periods.isArray()) {
    add_error(errors, path + ".periods", periods, "must be an array of {\"name\", \"days\", \"from\", \"to\"}");
    return table;
  }

  // Checked first, since owner stores period indices in uint8_t next to kNoPeriod.
  if (periods.size() > kMaxPeriods) {
    add_error(errors, path + ".periods", periods, "more than " + std::to_string(kMaxPeriods) + " periods");
    return table;
  }
  std::vector<std::string> names;
  std::array<uint8_t, kWeekMinutes> owner;  // which period holds each minute of the week
  owner.fill(kNoPeriod);
  std::array<uint8_t, kWeekMinutes> tariff_of{};
  for (Json::ArrayIndex i = 0; i < periods.size(); ++i) {
    const std::string at = path + ".periods[" + std::to_string(i) + "]";
    const Json::Value& period = periods[i];
    if (!period.isObject()) {
      add_error(errors, at, period, "must be an object {\"name\", \"days\", \"from\", \"to\"}");
      continue;
    }
    for (const std::string& key : period.getMemberNames()) {
      if (std::find(std::begin(kPeriodKeys), std::end(kPeriodKeys), key) == std::end(kPeriodKeys)) {
        add_error(errors, at + "." + key, period[key], "unknown key (name, days, from, to)");
      }
    }
    // Each period's own findings are counted so a period with any bad field is skipped before its
    // minutes are marked, while later periods are still checked.
    const size_t findings = errors.size();
    const Json::Value& name = period["name"];
    if (!name.isString() || !usable_name(name.asString())) {
      add_error(errors, at + ".name", name, "must be the tariff's name: 1 to 32 letters, digits, '_' or '-'");
    } else if (default_name.isString() && name.asString() == default_name.asString()) {
      add_error(errors, at + ".name", name, "is the default's name: the default is what no period covers");
    }
    std::array<bool, 7> days{};
    // No "days": the period runs every day.
    days.fill(true);
    if (period.isMember("days")) {
      const Json::Value& text = period["days"];
      const std::string why = text.isString() ? parse_days(text.asString(), days) : "must be a string such as \"mon-fri\"";
      if (!why.empty()) add_error(errors, at + ".days", text, why);
    }
    int clock[2] = {-1, -1};
    const char* clock_keys[2] = {"from", "to"};
    for (int k = 0; k < 2; ++k) {
      const Json::Value& text = period[clock_keys[k]];
      clock[k] = text.isString() ? parse_clock(text.asString(), k == 1) : -1;
      if (clock[k] < 0) {
        add_error(errors, at + "." + clock_keys[k], text,
                  k == 0 ? "must be a time of day \"HH:MM\" (00:00 to 23:59)"
                         : "must be a time of day \"HH:MM\" (00:01 to 24:00; before \"from\": the next day)");
      }
    }
    if (clock[0] >= 0 && clock[0] == clock[1]) add_error(errors, at + ".to", period["to"], "is the same time as \"from\"");
    if (errors.size() != findings) continue;

    // Periods sharing a name share one tariff index.
    auto known = std::find(names.begin(), names.end(), name.asString());
    if (known == names.end()) {
      // One slot is kept for the default: named tariffs stop at kMaxTariffs - 1.
      if (names.size() + 1 >= kMaxTariffs) {
        add_error(errors, at + ".name", name, "one name too many: at most " + std::to_string(kMaxTariffs) +
                                                  " tariffs with the default");
        continue;
      }
      known = names.insert(names.end(), name.asString());
    }
    const uint8_t tariff = static_cast<uint8_t>(known - names.begin());
    // The period's minutes of the week, Monday first; one past midnight
    // belongs to the day it started on.
    const int length = (clock[1] - clock[0] + kDayMinutes) % kDayMinutes;
    std::vector<int> minutes;
    for (int day = 0; day < 7; ++day) {
      if (!days[static_cast<size_t>(day)]) continue;
      // The modulo wraps Sunday night into Monday morning: sun 22:00 to 06:00 marks minutes 9960
      // to 10079, then 0 to 359.
      for (int m = 0; m < length; ++m) minutes.push_back((day * kDayMinutes + clock[0] + m) % kWeekMinutes);
    }
    // Any minute an earlier period already owns makes this one overlap; the message names that
    // owner and the minute.
    const auto taken = std::find_if(minutes.begin(), minutes.end(), [&](int m) { return owner[m] != kNoPeriod; });
    if (taken != minutes.end()) {
      add_error(errors, at, period,
                "overlaps " + path + ".periods[" + std::to_string(owner[*taken]) + "] at " + minute_text(*taken));
      continue;
    }
    for (int m : minutes) {
      owner[m] = static_cast<uint8_t>(i);
      tariff_of[m] = tariff;
    }
  }
  // Any new error leaves the table as constructed, never a partial one.
  if (errors.size() != errors_before) return table;

  table.names_ = names;
  table.names_.push_back(default_name.asString());
  // The default's index equals the count of named tariffs, matching its place at the end of
  // names_.
  const uint8_t default_tariff = static_cast<uint8_t>(names.size());
  table.week_.clear();
  for (int minute = 0; minute < kWeekMinutes; ++minute) {
    const uint8_t tariff = owner[minute] == kNoPeriod ? default_tariff : tariff_of[minute];
    // Run-length folding: a segment starts only where the tariff differs from the minute before,
    // so adjacent periods with the same name merge.
    if (table.week_.empty() || table.week_.back().tariff != tariff) table.week_.push_back({minute, tariff});
  }
  return table;
}

}  // namespace runner::energy
