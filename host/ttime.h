// The host's packed 7-byte local time stamp, as stored in device records.
#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

#pragma pack(push, 1)
struct TTime {
  uint16_t year;  // full year, little-endian on the controller
  uint8_t month;  // 1-12
  uint8_t day;    // 1-31
  uint8_t hour;   // 0-23
  uint8_t minute;
  uint8_t second;
};
#pragma pack(pop)

static_assert(sizeof(TTime) == 7, "the host's time stamp is 7 bytes");

// Packs a local time point; a time point that is not a date gives all zeros.
TTime get_ttime(const boost::posix_time::ptime& time);
