// Time-of-use tariffs: named periods of the week on the wall clock, and a
// default name for the rest. The site file's "tariffs" object:
//
//   "tariffs": {
//     "default": "offpeak",
//     "periods": [
//       {"name": "peak",     "days": "mon-fri", "from": "08:00", "to": "20:00"},
//       {"name": "shoulder", "days": "sat",     "from": "09:00", "to": "13:00"},
//       {"name": "night",                       "from": "22:00", "to": "06:00"}
//     ]
//   }
//
// "days": day names and ranges (mon tue wed thu fri sat sun), comma
// separated ("mon-fri", "sat,sun", "mon,wed-fri"); every day when left out.
// "from"/"to": HH:MM, to up to 24:00; a "to" before "from" runs past
// midnight into the next day (night above: 22:00 to 06:00 the next
// morning). A name may have several periods (a morning and an evening peak);
// periods must not overlap. Minutes are the resolution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace runner::energy {

// The most tariff names, the default included: a report has two columns
// per name.
inline constexpr size_t kMaxTariffs = 8;

// A finding in a JSON value: "tariffs.periods[1].from" and what is wrong;
// the offset of the value in the text when the reader kept it (-1 if not).
struct JsonError {
  std::string path;
  std::string message;
  ptrdiff_t offset = -1;
};

class TariffTable {
 public:
  // Everything under the one name.
  explicit TariffTable(std::string default_name = "all");

  // The names in report order: as the periods first give them, the default
  // last; the tariffs' indices are positions here.
  const std::vector<std::string>& names() const { return names_; }
  // More than the default.
  bool splits() const { return week_.size() > 1; }

  // The tariff in effect at a time on the wall clock (wall ms: local time
  // read as UTC).
  size_t at_wall(int64_t wall_ms) const;
  // The first wall time after `wall_ms` at which the tariff changes;
  // INT64_MAX with a single tariff.
  int64_t next_change_wall(int64_t wall_ms) const;

 private:
  friend TariffTable parse_tariffs(const Json::Value&, const std::string&, std::vector<JsonError>&);
  struct Segment {
    int32_t start_minute;  // since Monday 00:00
    uint8_t tariff;
  };
  std::vector<std::string> names_;
  std::vector<Segment> week_;  // from minute 0, each with another tariff than the one before
};

// Reads and checks a "tariffs" object; `path` names it in errors
// ("tariffs"). All findings go to `errors`; the table is whole only when
// there are none.
TariffTable parse_tariffs(const Json::Value& value, const std::string& path, std::vector<JsonError>& errors);

}  // namespace runner::energy
