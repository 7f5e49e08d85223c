/*
 * Packs a ptime into the host's 7-byte TTime stamp, using the calling thread's stamp time instead
 * of the given time whenever set_stamp_time has set one.
 */
#include "host/ttime.h"

#include "host/standin.h"

namespace {

// Per thread: each line's thread drives its own devices.
thread_local const boost::posix_time::ptime* stamp_time = nullptr;

}  // namespace

void standin::set_stamp_time(const boost::posix_time::ptime* local_time) {
  // Only the pointer is kept; the ptime must stay alive until it is reset to null on this thread.
  stamp_time = local_time;
}

TTime get_ttime(const boost::posix_time::ptime& device_time) {
  const boost::posix_time::ptime& time = stamp_time ? *stamp_time : device_time;
  TTime stamp{};
  // Special values such as not_a_date_time give the all-zero stamp.
  if (time.is_special()) return stamp;
  const auto date = time.date();
  const auto clock = time.time_of_day();
  stamp.year = static_cast<uint16_t>(date.year());
  stamp.month = static_cast<uint8_t>(date.month());
  stamp.day = static_cast<uint8_t>(date.day());
  stamp.hour = static_cast<uint8_t>(clock.hours());
  stamp.minute = static_cast<uint8_t>(clock.minutes());
  // Only whole seconds are stored; fractional seconds are dropped.
  stamp.second = static_cast<uint8_t>(clock.seconds());
  return stamp;
}
