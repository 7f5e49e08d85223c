// The value query: always an out_of_range, whose message tells why.
#include <climits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/meter_fixture.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

const char kNotReady[] = "数据未就绪";
const char kTimedOut[] = "数据已超时";
const char kNotSupported[] = "不支持变量";

// The message of the out_of_range that the query ends in.
std::string query_error(const AcrelADW300& device, unsigned int index, const std::string& name) {
  try {
    device.Get_Value(index, name);
  } catch (const std::out_of_range& e) {
    return e.what();
  }
  ADD_FAILURE() << "Get_Value did not throw out_of_range";
  return {};
}

// Asks with the last round `age` seconds before the clock's time.
std::string error_at_age(TestableADW300& device, long age, unsigned int index = 0, const std::string& name = "") {
  device.last_update_ = settable_clock::now() - seconds(age);
  return query_error(device, index, name);
}

class ValueQueryTest : public MeterTest {};

TEST_F(ValueQueryTest, NotReadyBeforeTheFirstRound) {
  const ptime now = settable_clock::now();
  const struct {
    const char* what;
    ptime updated;
  } cases[] = {{"no time", ptime()}, {"now", now}, {"an hour ago", now - seconds(3600)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device.last_update_ = c.updated;
    EXPECT_EQ(query_error(device, 0, ""), kNotReady);
    EXPECT_EQ(query_error(device, UINT_MAX, "A相电压"), kNotReady);
  }
}

TEST_F(ValueQueryTest, FreshnessByAge) {
  const struct {
    long age;
    const char* message;
  } cases[] = {
      {0, kNotSupported}, {1, kNotSupported},  {60, kNotSupported},    {61, kTimedOut},
      {86400, kTimedOut}, {-1, kNotSupported}, {-3600, kNotSupported},  // clock set back
  };
  device.data_ready_ = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    EXPECT_EQ(error_at_age(device, c.age), c.message);
    EXPECT_EQ(error_at_age(device, c.age, 42, "总有功功率"), c.message);
  }
}

TEST_F(ValueQueryTest, CurrentAfterACompletedRound) {
  {
    const QuietStdout quiet;
    complete_round(MeterRegisters{});
  }
  EXPECT_EQ(query_error(device, 3, "电源频率"), kNotSupported);
  // The round's stamp and the age come from the same clock.
  settable_clock::advance(seconds(60));
  EXPECT_EQ(query_error(device, 3, "电源频率"), kNotSupported);
  settable_clock::advance(seconds(1));
  EXPECT_EQ(query_error(device, 3, "电源频率"), kTimedOut);
}

// Asks at the moment a cache restore hands over to RoundDone: the first point
// at which a query on another host thread can take the lock after the
// restored record was made ready.
class QueriedWhenARestoreCompletes : public TestableADW300 {
 public:
  std::string answer;
  void RoundDone() override {
    answer = query_error(*this, 0, "");
    TestableADW300::RoundDone();
  }
};

// The restored record, its readiness and its fresh stamp are published
// together: in between, a query would find the record ready under the stamp
// of the last round before the restore (or none) and call it timed out.
TEST_F(ValueQueryTest, ARestoredRecordIsCurrentFromTheMomentItIsReady) {
  const std::string blob(177, '\x01');
  const struct {
    const char* what;
    bool ready_before;
    long age_before;
  } cases[] = {{"new device", false, 0}, {"last round two minutes old", true, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QueriedWhenARestoreCompletes meter;
    HostRecorder recorder;
    recorder.attach(meter);
    meter.data_ready_ = c.ready_before;
    if (c.ready_before) meter.last_update_ = settable_clock::now() - seconds(c.age_before);
    {
      const QuietStdout quiet;
      ASSERT_TRUE(meter.LoadFromCache(blob));
    }
    EXPECT_EQ(meter.answer, kNotSupported);
    EXPECT_EQ(query_error(meter, 0, ""), kNotSupported);
  }
}

}  // namespace
