// The record device's round completion (stamp, hand-over, threshold batch,
// history) and the restore of a cached record.
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "adw300/control_codes.h"
#include "host/ttime.h"
#include "tests/support/meter_fixture.h"

namespace {

constexpr std::size_t kRecordLength = 177;
constexpr std::size_t kStampOffset = 170;
const boost::posix_time::ptime kRoundTime(boost::gregorian::date(2025, 11, 30), boost::posix_time::time_duration(23, 59, 58));

std::vector<unsigned char> record_bytes(const TestableADW300& device) {
  const auto* first = reinterpret_cast<const unsigned char*>(&device.data_);
  return {first, first + sizeof device.data_};
}

std::vector<unsigned char> stamp_bytes(const boost::posix_time::ptime& time) {
  const TTime stamp = get_ttime(time);
  const auto* first = reinterpret_cast<const unsigned char*>(&stamp);
  return {first, first + sizeof stamp};
}

std::vector<unsigned char> without_stamp(std::vector<unsigned char> record) {
  record.resize(kStampOffset);
  return record;
}

// A cached record whose every byte differs from its neighbours, with a
// stamp that no clock gives.
std::vector<unsigned char> cached_record(std::size_t length = kRecordLength) {
  std::vector<unsigned char> blob(length);
  for (std::size_t i = 0; i < length; ++i) blob[i] = static_cast<unsigned char>(i * 7 + 3);
  for (std::size_t i = kStampOffset; i < length; ++i) blob[i] = 0xAB;
  return blob;
}

class RecordDevice : public MeterTest {
 protected:
  // The round's time is the clock's, and the record's stamp packs it.
  void expect_stamped_at(const boost::posix_time::ptime& time) {
    EXPECT_EQ(device.last_update_, time);
    const std::vector<unsigned char> record = record_bytes(device);
    EXPECT_EQ(std::vector<unsigned char>(record.begin() + kStampOffset, record.end()), stamp_bytes(time));
  }
};

TEST_F(RecordDevice, RoundDoneHandsOverThenResetsThenChecksThenStores) {
  device.data_.device_id = 42;
  device.data_.pt_ratio = 10;
  StdoutCapture out;
  settable_clock::set(kRoundTime);
  device.RoundDone();

  EXPECT_EQ(host.calls, (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"rvSize is 0"}));
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].data_id, 5156);
  EXPECT_FALSE(host.sent[0].flag);
  // Both copies are the whole record, already stamped.
  EXPECT_EQ(host.sent[0].bytes, record_bytes(device));
  ASSERT_EQ(host.history.size(), 1u);
  EXPECT_EQ(host.history[0], record_bytes(device));
  EXPECT_EQ(host.sent[0].bytes.size(), kRecordLength);
  EXPECT_EQ(host.sent[0].bytes[0], 42);
  EXPECT_EQ(host.batch_sizes, (std::vector<std::size_t>{0}));

  EXPECT_TRUE(device.data_ready_);
  EXPECT_EQ(device.status_, 1);
  expect_stamped_at(kRoundTime);
}

TEST_F(RecordDevice, AlarmFlagIsTheBatchResult) {
  for (bool batch : {false, true}) {
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(testing::Message() << "batch " << batch << " earlier flag " << earlier);
      host.batch_result = batch;
      device.alarm_flag_ = earlier;
      const QuietStdout quiet;
      device.RoundDone();
      EXPECT_EQ(device.alarm_flag_, batch);
    }
  }
}

// A record device whose threshold hook raises the alarm itself and adds a
// rule, as devices with threshold rules do.
class RuleADW300 : public TestableADW300 {
 public:
  void RunCheckThreshold() override {
    rule_values_.push_back(rule_value{"k", 1.0, 2});
    rule_values_.push_back(rule_value{"m", 2.0, 1});
    alarm_flag_ = true;
  }
};

TEST(RecordDeviceHook, HookRulesReachTheBatchAndAreClearedAfterwards) {
  RuleADW300 device;
  HostRecorder host;
  host.attach(device);
  host.batch_result = false;
  StdoutCapture out;
  device.RoundDone();
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"rvSize is 2"}));
  EXPECT_EQ(host.batch_sizes, (std::vector<std::size_t>{2}));
  EXPECT_TRUE(device.alarm_flag_);  // the hook's alarm survives a quiet batch
  EXPECT_TRUE(device.rule_values_.empty());
}

// A device that would see a virtual SendSP: the round hands the record to the
// framework's own SendSP, never to an override.
class SendSpOverride : public TestableADW300 {
 public:
  int SendSP(int data_id, const unsigned char* bytes, unsigned int len, bool flag) override {
    ++overrides;
    return TestableADW300::SendSP(data_id, bytes, len, flag);
  }
  int overrides = 0;
};

TEST(RecordDeviceHook, RoundDoneCallsTheFrameworksSendSpDirectly) {
  SendSpOverride device;
  HostRecorder host;
  host.attach(device);
  const QuietStdout quiet;
  device.RoundDone();
  EXPECT_EQ(device.overrides, 0);
  EXPECT_EQ(host.count("SendSP"), 1u);
}

TEST_F(RecordDevice, RoundsWithinOneSecondCarryTheSameStamp) {
  const QuietStdout quiet;
  settable_clock::set(kRoundTime);
  device.RoundDone();
  device.RoundDone();
  expect_stamped_at(kRoundTime);
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0].bytes, host.sent[1].bytes);
  EXPECT_EQ(host.history[0], host.history[1]);

  // A second later the stamp is new, across the day's end too.
  settable_clock::advance(boost::posix_time::seconds(2));
  device.RoundDone();
  expect_stamped_at(kRoundTime + boost::posix_time::seconds(2));
  ASSERT_EQ(host.sent.size(), 3u);
  EXPECT_NE(host.sent[2].bytes, host.sent[1].bytes);
}

TEST_F(RecordDevice, CacheOfAnyOtherLengthIsRefused) {
  device.data_.pt_ratio = 0x1234;
  const std::vector<unsigned char> before = record_bytes(device);
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, kRecordLength - 1, kRecordLength + 1, std::size_t{354}}) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    const std::vector<unsigned char> blob = cached_record(length);
    const std::string text(blob.begin(), blob.end());
    EXPECT_FALSE(device.LoadFromCache(blob.data(), static_cast<int>(blob.size())));
    EXPECT_FALSE(device.LoadFromCache(text));
    EXPECT_EQ(record_bytes(device), before);
    EXPECT_FALSE(device.data_ready_);
    EXPECT_EQ(device.round_done_calls, 0);
    EXPECT_TRUE(host.calls.empty());
  }
  // A negative length and a null pointer are refused the same way.
  EXPECT_FALSE(device.LoadFromCache(cached_record().data(), -177));
  EXPECT_FALSE(device.LoadFromCache(nullptr, static_cast<int>(kRecordLength)));
  EXPECT_EQ(record_bytes(device), before);
  EXPECT_FALSE(device.data_ready_);
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(RecordDevice, CacheOfOneRecordIsRestoredAndCompletesARound) {
  const std::vector<unsigned char> blob = cached_record();
  const std::string text(blob.begin(), blob.end());

  for (bool as_string : {false, true}) {
    SCOPED_TRACE(as_string ? "string form" : "byte form");
    TestableADW300 meter;
    HostRecorder recorder;
    recorder.attach(meter);
    meter.set_data_id(99);
    meter.data_.device_id = 99;  // as settings left it; the restore replaces it
    StdoutCapture out;

    settable_clock::set(kRoundTime);
    const bool restored =
        as_string ? meter.LoadFromCache(text) : meter.LoadFromCache(blob.data(), static_cast<int>(blob.size()));
    EXPECT_TRUE(restored);
    EXPECT_TRUE(meter.data_ready_);
    EXPECT_EQ(meter.round_done_calls, 1);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"rvSize is 0"}));

    // All bytes as cached, device_id included, but a fresh stamp.
    const std::vector<unsigned char> record = record_bytes(meter);
    EXPECT_EQ(without_stamp(record), without_stamp(blob));
    EXPECT_EQ(meter.last_update_, kRoundTime);
    EXPECT_EQ(std::vector<unsigned char>(record.begin() + kStampOffset, record.end()), stamp_bytes(kRoundTime));

    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
    ASSERT_EQ(recorder.sent.size(), 1u);
    EXPECT_EQ(recorder.sent[0].data_id, 5156);
    EXPECT_EQ(recorder.sent[0].bytes, record);
    ASSERT_EQ(recorder.history.size(), 1u);
    EXPECT_EQ(recorder.history[0], record);
  }
}

// A second passes between a restore and the completion of its round, and a
// host fetches the view (801) in between: the restore's one stamp holds for
// the record, the hand-over and every view of it.
class SlowRoundADW300 : public TestableADW300 {
 public:
  void RoundDone() override {
    std::vector<char> out(8192);
    int len = 0;
    DeviceIoControl(CMD_GET_JSON_TEXT, nullptr, 0, out.data(), static_cast<int>(out.size()), len);
    view_before_round = std::string(out.data(), static_cast<std::size_t>(len));
    settable_clock::advance(boost::posix_time::seconds(1));
    TestableADW300::RoundDone();
  }
  std::string view_before_round;
};

TEST_F(RecordDevice, RestoreIsStampedOnce) {
  SlowRoundADW300 meter;
  HostRecorder recorder;
  recorder.attach(meter);
  const QuietStdout quiet;
  settable_clock::set(kRoundTime);
  const std::vector<unsigned char> blob = cached_record();
  ASSERT_TRUE(meter.LoadFromCache(blob.data(), static_cast<int>(blob.size())));

  EXPECT_EQ(meter.last_update_, kRoundTime);
  const std::vector<unsigned char> record = record_bytes(meter);
  EXPECT_EQ(std::vector<unsigned char>(record.begin() + kStampOffset, record.end()), stamp_bytes(kRoundTime));
  ASSERT_EQ(recorder.sent.size(), 1u);
  EXPECT_EQ(recorder.sent[0].bytes, record);
  // The view fetched before the round completed is the view after it.
  std::vector<char> out(8192);
  int len = 0;
  ASSERT_EQ(meter.DeviceIoControl(CMD_GET_JSON_TEXT, nullptr, 0, out.data(), static_cast<int>(out.size()), len), 0);
  EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(len)), meter.view_before_round);
  EXPECT_NE(meter.view_before_round.find("\"2025-11-30 23:59:58\""), std::string::npos) << meter.view_before_round;
}

// The device reads the clock just before the host packs the time
// (get_ttime): the view's lock must be free then, for no lock is held across
// a call into the host. Tried from another thread, as the owner of a mutex
// must not try it.
TEST_F(RecordDevice, TimeIsPackedWithoutTheLockHeld) {
  const QuietStdout quiet;
  int reads = 0;
  bool always_free = true;
  {
    const settable_clock::ReadWatch watch([&] {
      ++reads;
      always_free = always_free && std::async(std::launch::async, [&] {
                                     if (!device.json_mutex_.try_lock()) return false;
                                     device.json_mutex_.unlock();
                                     return true;
                                   }).get();
    });
    device.RoundDone();
    const std::vector<unsigned char> blob = cached_record();
    device.LoadFromCache(blob.data(), static_cast<int>(blob.size()));
  }
  EXPECT_EQ(reads, 2);  // once per round: the restore's round is not stamped again
  EXPECT_TRUE(always_free);
}

}  // namespace
