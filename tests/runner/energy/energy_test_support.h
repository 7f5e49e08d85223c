// What the energy tests share: a time zone set for a scope, instants written
// as local time with its offset, and rounds of a meter whose counters
// integrate a power profile exactly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/energy/local_zone.h"
#include "runner/energy/sample.h"

namespace energy_test {

using runner::energy::kMinuteMs;

// TZ for the scope (tzdata must be installed), restored after.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

// "2024-03-31T00:00+01:00" or "2024-03-31T00:00:30+01:00" -> UTC ms. The
// offset is written out, so a test says which of a doubled hour it means.
inline int64_t at(const char* text) {
  tm civil{};
  int sign_hours = 0, offset_minutes = 0, seconds = 0;
  char sign = '+';
  if (std::sscanf(text, "%d-%d-%dT%d:%d:%d%c%d:%d", &civil.tm_year, &civil.tm_mon, &civil.tm_mday, &civil.tm_hour,
                  &civil.tm_min, &seconds, &sign, &sign_hours, &offset_minutes) != 9) {
    seconds = 0;
    if (std::sscanf(text, "%d-%d-%dT%d:%d%c%d:%d", &civil.tm_year, &civil.tm_mon, &civil.tm_mday, &civil.tm_hour,
                    &civil.tm_min, &sign, &sign_hours, &offset_minutes) != 8) {
      ADD_FAILURE() << "not a time with an offset: " << text;
      return 0;
    }
  }
  civil.tm_year -= 1900;
  civil.tm_mon -= 1;
  civil.tm_sec = seconds;
  const int64_t offset_ms = (sign == '-' ? -1 : 1) * (sign_hours * 60 + offset_minutes) * kMinuteMs;
  return static_cast<int64_t>(timegm(&civil)) * 1000 - offset_ms;
}

// UTC ms -> "2024-03-31T01:00Z" for messages.
inline std::string utc_text(int64_t ms) {
  const time_t t = static_cast<time_t>(ms / 1000);
  tm civil{};
  gmtime_r(&t, &civil);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &civil);
  return text;
}

// Power over a stretch of time.
struct Power {
  const char* from;
  const char* to;
  int64_t kw;
};

// Rounds from `from` (inclusive) to `to` (exclusive), every `every_ms`.
struct Rounds {
  const char* from;
  const char* to;
  int64_t every_ms;
};

// The rounds of a meter whose import counter (hundredths of kWh) integrates
// the power from the profile's start, plus `base`: exact where kW x ms is a
// multiple of 36 000 (60 kW over a minute: 100). Export a tenth of import,
// reactive import half of it, reactive export 0.
inline std::vector<runner::energy::Sample> samples(const std::vector<Power>& profile, const std::vector<Rounds>& rounds,
                                                   int64_t base = 1'000'000) {
  struct Stretch {
    int64_t start, end, kw;
  };
  std::vector<Stretch> stretches;
  for (const Power& p : profile) stretches.push_back({at(p.from), at(p.to), p.kw});
  std::vector<runner::energy::Sample> out;
  for (const Rounds& r : rounds) {
    for (int64_t t = at(r.from); t < at(r.to); t += r.every_ms) {
      int64_t kw_ms = 0;
      for (const Stretch& s : stretches) {
        if (t > s.start) kw_ms += s.kw * (std::min(t, s.end) - s.start);
      }
      const int64_t cwh = base + kw_ms / 36000;
      out.push_back({t, cwh, cwh / 10, cwh / 2, 0});
    }
  }
  return out;
}

}  // namespace energy_test
