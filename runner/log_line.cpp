/*
 * Formats wall-clock times as ISO 8601 local time with a colon in the UTC offset, and starts the
 * runner's lines on standard error with such a time.
 */
#include "runner/log_line.h"

#include <ctime>
#include <ostream>

namespace runner {

std::string iso_time(WallClock::time_point when, int decimals) {
  const std::time_t seconds = WallClock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::string text = date;
  if (decimals > 0) {
    // The microseconds past the whole second are written as six digits and cut to `decimals`, at
    // most 6, so 3 decimals of 123456 µs give ".123": truncated, not rounded.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(when - WallClock::from_time_t(seconds)).count();
    char fraction[24];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    text.append(fraction, 1 + static_cast<std::size_t>(decimals < 6 ? decimals : 6));
  }
  // strftime's %z gives +0100; ISO 8601 writes +01:00.
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);
  const std::string offset = zone;
  // A five-character offset such as "+0530" becomes "+05:30"; an offset of any other length is
  // kept as strftime wrote it.
  text += offset.size() == 5 ? offset.substr(0, 3) + ":" + offset.substr(3) : offset;
  return text;
}

std::ostream& note(std::ostream& err) {
  return err << iso_time(WallClock::now(), 6) << " adw300-host: ";
}

}  // namespace runner
