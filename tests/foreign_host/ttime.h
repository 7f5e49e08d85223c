// Foreign declaration of the time stamp (see smd_types.h).
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#pragma pack(push, 1)
struct TTime {
  unsigned short year;
  unsigned char month;
  unsigned char day;
  unsigned char hour;
  unsigned char minute;
  unsigned char second;
};
#pragma pack(pop)

TTime get_ttime(const boost::posix_time::ptime& time);
