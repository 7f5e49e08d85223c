/*
 * Gives the current local wall-clock time from Boost's second clock, in whole seconds.
 */
#include "device/local_clock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

boost::posix_time::ptime local_time_now() { return boost::posix_time::second_clock::local_time(); }
