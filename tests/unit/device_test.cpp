// A new meter device, the defaults that the framework's headers give every
// device, and the provider that creates meters for the host.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/adw300_provider.h"
#include "tests/support/meter_fixture.h"

namespace {

// Compares every byte of the record, padding included, so it checks value-initialisation of the
// whole object and not just its named fields.
bool all_zero(const AcrelADW300_Data_t& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Whatever the code writes to the C library's standard output (file
// descriptor 1) while `action` runs; std::cout captures do not see puts.
template <typename F>
std::string c_stdout_of(F&& action) {
  // Flushes first so that output already buffered is not written into the capture.
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  if (!sink) return "<no temporary file>";
  const int saved = dup(STDOUT_FILENO);
  // File descriptor 1 now refers to the temporary file; saved keeps the original so it can be
  // restored afterwards.
  dup2(fileno(sink), STDOUT_FILENO);
  action();
  // Flushes again so that whatever the action left in stdio's buffer reaches the file before
  // descriptor 1 is pointed back.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  std::rewind(sink);
  for (int ch; (ch = std::fgetc(sink)) != EOF;) text.push_back(static_cast<char>(ch));
  std::fclose(sink);
  return text;
}

TEST(NewDevice, StartsIdleWithAZeroRecord) {
  const TestableADW300 device;
  EXPECT_EQ(device.DeviceType(), "acreladw300");
  EXPECT_EQ(device.write_result_.load(), -1);
  EXPECT_EQ(device.write_expect_.load(), -1);
  EXPECT_TRUE(all_zero(device.data_));
  EXPECT_EQ(device.b_mode_, 1);
  EXPECT_EQ(device.preset_number_, 9600);
  EXPECT_EQ(device.preset_flag_, 1);
  EXPECT_FALSE(device.data_ready_);
  EXPECT_TRUE(device.last_update_.is_not_a_date_time());
  EXPECT_TRUE(device.json_time_.is_not_a_date_time());
  EXPECT_TRUE(device.json_.isNull());
  EXPECT_TRUE(device.alarm_id_map_.empty());
  EXPECT_TRUE(device.signal_name_map_.empty());
}

TEST(HeaderDefaults, GetValueSaysNotReadyForAnyArguments) {
  TestableADW300 device;
  // Covers index 0 and the largest unsigned value. The qualified call reaches the base class's
  // default rather than any override the meter provides.
  for (unsigned int index : {0u, 1u, 4294967295u}) {
    for (const char* name : {"", "电压", "x"}) {
      SCOPED_TRACE(testing::Message() << index << " " << name);
      try {
        device.VDeviceInterface::Get_Value(index, name);
        ADD_FAILURE() << "no exception";
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "数据未就绪");
      }
    }
  }
}

TEST(HeaderDefaults, IdTypeAndControllerDbReportTheMembers) {
  TestableADW300 device;
  EXPECT_EQ(device.DataId(), 0u);
  // Init's second argument becomes the DataId that is reported.
  device.Init({}, 5156, Json::Value());
  EXPECT_EQ(device.DataId(), 5156u);
  device.set_data_id(4294967295u);
  EXPECT_EQ(device.DataId(), 4294967295u);
  EXPECT_FALSE(device.UseControllerDb());
}

TEST(HeaderDefaults, NoChildDevices) {
  TestableADW300 device;
  EXPECT_EQ(device.GetChildVDevice(0), nullptr);
  EXPECT_EQ(device.GetChildVDevice(3), nullptr);
  EXPECT_TRUE(device.GetAllChildVDevices().empty());
}

TEST(HeaderDefaults, OnErrorPrintsItsLineAndReturnsZero) {
  TestableADW300 device;
  int result = -1;
  // Captured at descriptor level because this line is written through C stdio, not std::cout.
  EXPECT_EQ(c_stdout_of([&] { result = device.on_error(); }), "SPModbus get error\n");
  EXPECT_EQ(result, 0);
}

TEST(Provider, CreatesAFreshMeterEachTime) {
  // The state of a device the provider made, through member pointers named
  // by the test subclass: they apply to any meter.

  const AcrelADW300Provider provider;
  // create hands back a raw pointer; unique_ptr takes ownership so each device is deleted at the
  // end of the test.
  std::unique_ptr<SMDSPDevice> first(provider.create());
  std::unique_ptr<SMDSPDevice> second(provider.create());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  for (const auto* device : {first.get(), second.get()}) {
    const auto* meter = dynamic_cast<const AcrelADW300*>(device);
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->DeviceType(), "acreladw300");
    // Because data_ reaches TestableADW300 through a using-declaration, &TestableADW300::data_ has
    // the type pointer to a member of AcrelADW300. That is why it can be applied to a plain
    // AcrelADW300.
    EXPECT_TRUE(all_zero(meter->*(&TestableADW300::data_)));
    EXPECT_EQ(meter->*(&TestableADW300::b_mode_), 1);
  }
}

}  // namespace
