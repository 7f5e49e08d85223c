// CMD_GET_JSON_POINTER hands the host the address of the device's JSON view.
// The address is as wide as a pointer of the build: 4 bytes on the 32-bit
// controller, 8 on a 64-bit build machine, so both the capacity the request
// needs and the length it reports follow sizeof(void*).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <json/value.h>

#include "adw300/control_codes.h"
#include "tests/support/meter_fixture.h"

namespace {

constexpr int kAddressBytes = static_cast<int>(sizeof(void*));
constexpr unsigned char kUntouched = 0xA5;

class JsonPointer : public MeterTest {
 protected:
  void SetUp() override {
    const QuietStdout quiet;
    device.InitSetting(Json::Value(Json::objectValue));
    complete_round(distinct_registers());
  }

  // Runs 803 with a buffer of the given capacity (plus a guard area), or
  // with no buffer and that capacity.
  int request(int out_cap, bool null_out = false) {
    const QuietStdout quiet;
    out.assign(static_cast<std::size_t>(out_cap) + 8, kUntouched);
    out_len = -7;
    return device.DeviceIoControl(CMD_GET_JSON_POINTER, nullptr, 0, null_out ? nullptr : out.data(), out_cap,
                                  out_len);
  }

  const Json::Value* address_in_out() const {
    const Json::Value* view;
    std::memcpy(&view, out.data(), sizeof view);
    return view;
  }

  bool untouched_from(std::size_t first) const {
    for (std::size_t i = first; i < out.size(); ++i)
      if (out[i] != kUntouched) return false;
    return true;
  }

  std::vector<unsigned char> out;
  int out_len = 0;
};

TEST_F(JsonPointer, HandsOutTheAddressOfTheRefreshedView) {
  for (int cap : {kAddressBytes, kAddressBytes + 1, 64}) {
    SCOPED_TRACE(testing::Message() << "out_cap " << cap);
    EXPECT_EQ(request(cap), 0);
    EXPECT_EQ(out_len, kAddressBytes);
    EXPECT_EQ(address_in_out(), &device.json_);
    EXPECT_TRUE(untouched_from(sizeof(void*)));
  }
  // What the holder of the address reads is the view of the completed round.
  EXPECT_TRUE(address_in_out()->isObject());
  EXPECT_GT(address_in_out()->size(), 0u);
  EXPECT_TRUE(host.io_controls.empty()) << "the host's own handling is never asked";
}

TEST_F(JsonPointer, RefusesABufferSmallerThanAnAddress) {
  const struct {
    int cap;
    bool null_out;
  } cases[] = {{0, false}, {1, false}, {kAddressBytes - 1, false}, {64, true}};
  host.clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "out_cap " << c.cap << (c.null_out ? ", no buffer" : ""));
    device.json_ = Json::Value();  // so that the refresh shows
    device.json_time_ = boost::posix_time::ptime();
    EXPECT_EQ(request(c.cap, c.null_out), -1);
    EXPECT_EQ(out_len, kAddressBytes);
    EXPECT_TRUE(untouched_from(0));
    // The view was brought up to date all the same.
    EXPECT_EQ(device.json_.size(), 55u);
  }
  EXPECT_TRUE(host.calls.empty()) << "the host's own handling is never asked";
}

TEST_F(JsonPointer, TheAddressShowsLaterRoundsInPlace) {
  ASSERT_EQ(request(kAddressBytes), 0);
  const Json::Value* view = address_in_out();
  EXPECT_EQ((*view)["电流变比"], Json::Value(static_cast<double>(distinct_registers().reg[15])));

  settable_clock::advance(boost::posix_time::seconds(1));
  MeterRegisters next = distinct_registers();
  next.reg[15] = 9;
  {
    const QuietStdout quiet;
    complete_round(next);
  }
  ASSERT_EQ(request(kAddressBytes), 0);
  EXPECT_EQ(address_in_out(), view);
  EXPECT_EQ((*view)["电流变比"], Json::Value(9.0));
}

}  // namespace
