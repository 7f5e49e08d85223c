// Who gives way when a client connects at a limit (2 overall, 1 per address
// in these cases): silent connections first, oldest first, then the one idle
// longest; never one whose write is in flight; at the per-address limit only
// the same address's own.
#include <gtest/gtest.h>

#include "runner/outputs/modbus_tcp/admission.h"

namespace modbus_tcp_test {
namespace {

using runner::modbus_tcp::admit;
using runner::modbus_tcp::MonoClock;
using runner::modbus_tcp::OpenSlot;
using runner::modbus_tcp::PeerAddress;

PeerAddress address(uint8_t last) {
  PeerAddress a{};
  a[10] = a[11] = 0xFF;
  a[12] = 10;
  a[15] = last;
  return a;
}

TEST(Admission, GivesWayByTheRules) {
  const MonoClock::time_point t0{};
  const auto at = [&](int s) { return t0 + std::chrono::seconds(s); };
  struct Case {
    const char* what;
    std::vector<OpenSlot> open;
    uint8_t newcomer;
    bool admit;
    std::vector<std::size_t> give_way;
  };
  const Case cases[] = {
      {"room", {{address(1), true, at(5), false}}, 2, true, {}},
      {"full: the silent one, though newer",
       {{address(1), true, at(1), false}, {address(2), false, at(5), false}},
       3,
       true,
       {1}},
      {"full: the older of two silent ones",
       {{address(1), false, at(4), false}, {address(2), false, at(3), false}},
       3,
       true,
       {1}},
      {"full, none silent: the one idle longest",
       {{address(1), true, at(4), false}, {address(2), true, at(3), false}},
       3,
       true,
       {1}},
      {"full: not one with a write in flight",
       {{address(1), false, at(1), true}, {address(2), true, at(5), false}},
       3,
       true,
       {1}},
      {"full, every write in flight: refused",
       {{address(1), true, at(1), true}, {address(2), true, at(2), true}},
       3,
       false,
       {}},
      {"full, own address at its limit: its own gives way, and that is room enough",
       {{address(1), false, at(1), false}, {address(2), true, at(5), false}},
       2,
       true,
       {1}},
      {"own address at its limit, its write in flight: refused", {{address(2), true, at(5), true}}, 2, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto admission = admit(c.open, address(c.newcomer), 2, 1);
    EXPECT_EQ(admission.admit, c.admit);
    EXPECT_EQ(admission.give_way, c.give_way);
  }
}

}  // namespace
}  // namespace modbus_tcp_test
