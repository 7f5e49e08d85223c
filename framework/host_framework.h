// The host framework's declarations, the one place where the plug-in includes
// them. They come from ADW300_HOST_INCLUDE_DIR: our own in host/ by default,
// the vendor's headers when building for the controller (docs/target.md).
// The data-member layout is the one those headers declare.
//
// The plug-in names only what the framework's contract gives: its classes,
// their members, rule_value, EnumParity and get_ttime. Neither the file names
// of the headers nor the name of the time stamp's type are part of it, so
// neither is spelt anywhere else in the plug-in: the file names are below
// (a vendor build names its own with ADW300_HOST_HEADERS), and the stamp's
// type is what get_ttime returns (HostTimeStamp).
#pragma once

// The libraries the framework's interface uses, first, so that they keep
// their own visibility.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

// The plug-in is built with hidden visibility, but the framework's classes
// and functions live in the host process: references to them must stay
// default so that the loader resolves them there, whatever the headers say.
#pragma GCC visibility push(default)
#if defined(ADW300_HOST_HEADERS_FILE)
// Generated from ADW300_HOST_HEADERS (framework/CMakeLists.txt): one
// #include per header file the vendor declares the framework in.
#include ADW300_HOST_HEADERS_FILE
#else
#include "provider.h"
#include "sp_modbus.h"
#include "ttime.h"
#endif
#pragma GCC visibility pop

// The host's packed 7-byte local time stamp (year, month, day, hour, minute,
// second), as get_ttime packs a round's time for the record.
using HostTimeStamp = std::decay_t<decltype(get_ttime(std::declval<const boost::posix_time::ptime&>()))>;
static_assert(sizeof(HostTimeStamp) == 7 && std::is_trivially_copyable<HostTimeStamp>::value,
              "get_ttime packs a time into the record's 7 bytes");
