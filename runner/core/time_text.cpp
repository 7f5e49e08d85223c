/*
 * Converts between times and ISO 8601 text. iso_time writes a wall-clock time in local time with a
 * numeric offset, and iso_utc and iso_stamp write epoch counts in UTC. parse_iso_time reads a date
 * with optional time, fraction and zone back into milliseconds since the epoch. Formatting goes
 * through strftime on fields from the reentrant gmtime_r and localtime_r.
 */
#include "runner/core/time_text.h"

#include <cstdio>
#include <ctime>

namespace runner {

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int kSecondsPerMinute = 60;

// Floor division, so times before 1970 split into seconds and milliseconds
// the same way as later ones.
int64_t floor_div(int64_t a, int64_t b) {
  // -1500 ms over 1000 truncates to -1 but floors to -2, leaving a fraction of 500 ms.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::string format_utc(int64_t seconds, const char* format) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  // A time gmtime_r cannot represent comes back as "?".
  if (!gmtime_r(&t, &fields)) return "?";
  char text[64];
  std::strftime(text, sizeof text, format, &fields);
  return text;
}

bool digits(const std::string& text, std::size_t at, std::size_t count, int* value) {
  if (at + count > text.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

std::string iso_time(WallClock::time_point when, int decimals) {
  const std::time_t seconds = WallClock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::string text = date;
  if (decimals > 0) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(when - WallClock::from_time_t(seconds)).count();
    char fraction[24];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    // The fraction is written to six digits and cut, not rounded: 83333 microseconds with 3
    // decimals gives ".083".
    text.append(fraction, 1 + static_cast<std::size_t>(decimals < 6 ? decimals : 6));
  }
  // strftime's %z gives +0100; ISO 8601 writes +01:00.
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);
  const std::string offset = zone;
  text += offset.size() == 5 ? offset.substr(0, 3) + ":" + offset.substr(3) : offset;
  return text;
}

std::string iso_utc(int64_t ms) {
  const int64_t seconds = floor_div(ms, kMsPerSecond);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(ms - seconds * kMsPerSecond));
  return format_utc(seconds, "%Y-%m-%dT%H:%M:%S") + fraction;
}

std::string iso_stamp(int64_t stamp_s) {
  return format_utc(stamp_s, "%Y-%m-%dT%H:%M:%S");
}

std::optional<int64_t> parse_iso_time(const std::string& text) {
  std::tm fields{};
  int year = 0, month = 0, day = 0;
  if (!digits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, &month) ||
      text[7] != '-' || !digits(text, 8, 2, &day) || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  int hour = 0, minute = 0, second = 0, ms = 0;
  std::size_t at = 10;
  // The time part is optional; a bare date means midnight.
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    if (!digits(text, at + 1, 2, &hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, &minute)) {
      return std::nullopt;
    }
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!digits(text, at + 1, 2, &second)) return std::nullopt;
      at += 3;
      if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        // Milliseconds from the first three digits; further digits are finer.
        std::size_t end = at + 1;
        int scale = 100;
        // Digits past the third add nothing because scale reaches 0, so ".0834" gives 83 ms.
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
          ms += (text[end] - '0') * scale;
          scale /= 10;
          ++end;
        }
        if (end == at + 1) return std::nullopt;
        at = end;
      }
    }
    // Second 60 is accepted for a leap second.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  }
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;

  int64_t seconds = 0;
  if (at == text.size()) {
    // No zone means local time, with mktime deciding whether daylight saving applies.
    fields.tm_isdst = -1;
    const std::time_t local = std::mktime(&fields);
    // mktime also returns -1 for the second before the epoch, so -1 on the day before the epoch is
    // let through.
    if (local == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) return std::nullopt;
    seconds = local;
  } else if (text[at] == 'Z' && at + 1 == text.size()) {
    seconds = timegm(&fields);
  } else if (text[at] == '+' || text[at] == '-') {
    int offset_h = 0, offset_m = 0;
    // The offset's colon is optional: "+01:00" and "+0100" both read the minutes after the hours.
    const std::size_t minutes_at = text.size() > at + 3 && text[at + 3] == ':' ? at + 4 : at + 3;
    if (!digits(text, at + 1, 2, &offset_h) || !digits(text, minutes_at, 2, &offset_m) ||
        minutes_at + 2 != text.size() || offset_h > 23 || offset_m > 59) {
      return std::nullopt;
    }
    const int offset_s = (offset_h * kSecondsPerMinute + offset_m) * kSecondsPerMinute;
    // An offset ahead of UTC is subtracted: 10:00+01:30 is 10:00 minus 5400 s, 08:30 UTC.
    seconds = timegm(&fields) - (text[at] == '+' ? offset_s : -offset_s);
  } else {
    return std::nullopt;
  }
  return seconds * kMsPerSecond + ms;
}

}  // namespace runner
