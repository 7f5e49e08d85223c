// The local wall-clock time that a device stamps its rounds with and measures
// a record's age against. One function in a file of its own: the plug-in
// links the real clock (local_clock.cpp), the test binaries a settable one,
// so that no test depends on when the second turns.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

// Local time, whole seconds.
boost::posix_time::ptime local_time_now();
