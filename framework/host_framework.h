// The host framework's declarations, the one place where the plug-in includes
// them. They come from ADW300_HOST_INCLUDE_DIR: our own in host/ by default,
// the vendor's headers when building for the controller (docs/target.md).
// The data-member layout is the one those headers declare.
#pragma once

// The libraries the framework's interface uses, first, so that they keep
// their own visibility.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

// The plug-in is built with hidden visibility, but the framework's classes
// and functions live in the host process: references to them must stay
// default so that the loader resolves them there, whatever the headers say.
#pragma GCC visibility push(default)
#include "provider.h"
#include "sp_modbus.h"
#include "ttime.h"
#pragma GCC visibility pop
