// Foreign declaration of the time stamp (see smd_types.h): the same 7 bytes
// as the record lays them out, under another type name and other member
// names.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#pragma pack(push, 1)
typedef struct tagSMD_TIME {
  unsigned short wYear;
  unsigned char byMonth;
  unsigned char byDay;
  unsigned char byHour;
  unsigned char byMinute;
  unsigned char bySecond;
} SMD_TIME;
#pragma pack(pop)

SMD_TIME get_ttime(boost::posix_time::ptime time);
