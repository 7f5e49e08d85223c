// A second set of the host framework's declarations, laid out as another
// build of the framework might lay them out: the same classes, the same
// virtual operations in the same slot order, but other private members, the
// members in another order and some in another class. The plug-in is built
// against these in one test (ForeignHost.*): a plug-in source that relies
// on where a member sits in our host/ headers, or on anything of our
// stand-in, fails to build or to pass the exported-symbol check.
//
// The file names and the time stamp's type are this "vendor's" own too:
// smd_factory.h, smd_modbus.h and smd_clock.h (named to the build with
// ADW300_HOST_HEADERS), and SMD_TIME with members of its own names. The
// plug-in knows neither: a source that included a header by our names
// (provider.h, sp_modbus.h, ttime.h) or spelt our TTime fails to build here.
#pragma once

#include <cstdint>
#include <string>

struct rule_value {
  int level;
  double lower;
  double upper;
  std::string key;
  std::string message;
};

enum EnumParity { PARITY_NONE, PARITY_ODD, PARITY_EVEN, PARITY_MARK, PARITY_SPACE };

class SMDController;
class SMDPort;
