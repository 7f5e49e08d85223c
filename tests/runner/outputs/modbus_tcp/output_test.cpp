// The output's own part, with rounds made by the test: each completed round's
// record goes onto the board at the registers its blocks were read from, an
// abandoned round leaves the last completed one served, a meter stays current
// for three of its own periods (the larger of the interval and the time
// between its rounds), and the server's counters reach /metrics in a form
// promtool accepts and the summary line at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "adw300/polling_cycle.h"
#include "programs.h"
#include "runner/outputs/modbus_tcp/modbus_tcp_output.h"
#include "test_registers.h"

namespace modbus_tcp_test {
namespace {

using std::chrono::seconds;

// Meters on one line: their unit ids are their slave ids 1..count.
std::vector<runner::MeterIdentity> meters_on_one_line(int count) {
  std::vector<runner::MeterIdentity> meters;
  for (int slave = 1; slave <= count; ++slave) {
    // A count of 2 gives slaves 1 and 2, at indices 0 and 1.
    meters.push_back({"line1", slave, "", false, static_cast<std::size_t>(slave - 1)});
  }
  return meters;
}

// A round whose record holds test_word(register, tag) for every register
// its blocks read.
std::shared_ptr<runner::RoundEvent> round_event(const runner::MeterIdentity& meter, uint16_t tag,
                                                MonoClock::time_point started, bool completed = true) {
  auto event = std::make_shared<runner::RoundEvent>();
  event->meter = std::make_shared<const runner::MeterIdentity>(meter);
  event->started = started;
  event->completed = completed;
  // Only a completed round carries a record.
  event->has_record = completed;
  // The record is filled even for an abandoned round, so a served word of its tag shows that it
  // leaked through.
  for (const PollStep& step : kPollSteps) {
    for (uint16_t i = 0; i < step.words; ++i) {
      const uint16_t word = test_word(static_cast<uint16_t>(step.first_register + i), tag);
      // Word i of a block goes at record_offset + 2·i in host byte order. The block's third word
      // lands at record_offset + 4.
      std::memcpy(event->record.data() + step.record_offset + 2 * i, &word, sizeof word);
    }
  }
  return event;
}

class Output {
 public:
  // The initializers depend on member order: writes_ is built from meters_, err_ from err_text_,
  // and context_ from all of these, and each is declared before its user.
  explicit Output(int meters, double interval_s = 1)
      : meters_(meters_on_one_line(meters)), writes_(meters_), err_(err_text_), context_{meters_, interval_s, out_,
                                                                                         err_,    metrics_,   writes_} {
    runner::modbus_tcp::ModbusTcpOptions options;
    // Port 0 has the system pick a free port. The test learns which one only from the output's
    // message on err.
    options.listen = runner::ListenAddress{"127.0.0.1", 0};
    sink_ = runner::modbus_tcp::make_modbus_tcp_output(options, context_);
    const std::string said = err_text_.str();
    const std::size_t at = said.find("listening on 127.0.0.1:");
    // atoi stops at the first character that is not a digit. If the message is missing, port_
    // stays 0 and the expectation below fails.
    if (at != std::string::npos) port_ = std::atoi(said.c_str() + at + std::strlen("listening on 127.0.0.1:"));
    EXPECT_NE(port_, 0) << said;
  }

  void round(int meter, uint16_t tag, MonoClock::time_point started, bool completed = true) {
    // meter is an index into meters_, so meter 0 is unit 1.
    sink_->on_round(round_event(meters_[static_cast<std::size_t>(meter)], tag, started, completed));
  }
  int port() const { return port_; }
  runner::Sink& sink() { return *sink_; }
  std::string metrics() const {
    std::string text;
    metrics_.append_metrics(&text, MonoClock::now());
    return text;
  }
  std::string err() const { return err_text_.str(); }

 private:
  std::vector<runner::MeterIdentity> meters_;
  runner::MetricSources metrics_;
  runner::WriteMailboxes writes_;
  std::ostringstream out_;
  std::ostringstream err_text_;
  runner::SharedStream err_;
  runner::OutputContext context_;
  std::unique_ptr<runner::Sink> sink_;
  int port_ = 0;
};

// Each read opens its own connection for the given unit, so no slave setting carries over between
// reads.
Reply read(int port, int unit, uint16_t first, uint16_t count) {
  const ModbusClient client = connect_client(port, unit);
  return read_with(client.get(), MODBUS_FC_READ_HOLDING_REGISTERS, first, count);
}

TEST(ModbusTcpOutput, ServesEachBlockOfTheLastCompletedRoundAtItsRegisters) {
  Output output(2);
  // A unit with no servable round answers with the gateway-target exception.
  const Reply none = Reply::of_exception(MODBUS_EXCEPTION_GATEWAY_TARGET);
  EXPECT_EQ(read(output.port(), 1, 14, 2), none) << "before any round";

  output.round(0, 0x0A1, MonoClock::now());
  // This comes after the completed round 0x0A1, so the reads below must still show 0x0A1.
  output.round(0, 0x0B2, MonoClock::now(), false);  // abandoned: nothing of it is served
  for (const PollStep& step : kPollSteps) {
    SCOPED_TRACE("registers from " + std::to_string(step.first_register));
    EXPECT_EQ(read(output.port(), 1, step.first_register, step.words),
              Reply::of_words(words_of(0x0A1, step.first_register, step.words)));
  }
  // Meter index 1 is unit 2, and it was given no round.
  EXPECT_EQ(read(output.port(), 2, 14, 2), none) << "the other meter has no round";

  // A later completed round replaces the words that were served before.
  output.round(0, 0x0C3, MonoClock::now());
  EXPECT_EQ(read(output.port(), 1, 20, 80), Reply::of_words(words_of(0x0C3, 20, 80)));
}

TEST(ModbusTcpOutput, AMeterIsCurrentForThreeOfItsOwnPeriods) {
  // Tens of seconds from every boundary: the test's own pace plays no part.
  const auto interval = seconds(10);
  struct Case {
    const char* what;
    std::vector<seconds> starts_ago;  // its completed rounds, oldest first
    bool current;
  };
  // The period is the larger of the interval and the gap between the last two rounds, and a meter
  // stays current while its last round started within three periods. 20 s < 30 s is current, and
  // 40 s > 30 s is not. A 60 s gap gives 180 s, so 100 s is current. Gaps of 10 s and 5 s both
  // give a 10 s period, and 40 s > 30 s is stale.
  const Case cases[] = {
      {"one round, two intervals ago", {seconds(20)}, true},
      {"one round, four intervals ago", {seconds(40)}, false},
      {"rounds 60 s apart, the last 100 s ago", {seconds(160), seconds(100)}, true},
      {"rounds 10 s apart, the last 40 s ago", {seconds(50), seconds(40)}, false},
      {"rounds 5 s apart count as the interval", {seconds(45), seconds(40)}, false},
  };
  // One meter per case, so case i is unit i + 1. The interval is passed as seconds in a double.
  Output output(static_cast<int>(std::size(cases)), std::chrono::duration<double>(interval).count());
  const auto now = MonoClock::now();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // All start times are taken from one now, so each case's age is fixed before any read.
    for (seconds ago : cases[i].starts_ago) output.round(static_cast<int>(i), 1, now - ago);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // Registers 14 and 15 of unit i + 1, tag 1, which every case's rounds carry.
    const Reply reply = read(output.port(), static_cast<int>(i + 1), 14, 2);
    EXPECT_EQ(reply, cases[i].current ? Reply::of_words(words_of(1, 14, 2))
                                      : Reply::of_exception(MODBUS_EXCEPTION_GATEWAY_TARGET));
  }
}

TEST(ModbusTcpOutput, CountsRequestsExceptionsAndConnectionsForMetricsAndTheSummary) {
  Output output(1);
  output.round(0, 1, MonoClock::now());
  {
    const ModbusClient client = connect_client(output.port(), 1);
    EXPECT_EQ(read_with(client.get(), MODBUS_FC_READ_HOLDING_REGISTERS, 14, 2), Reply::of_words(words_of(1, 14, 2)));
    // This read is answered with exception 02, and the unit 9 read with 0B, so each of those codes
    // is counted once.
    EXPECT_EQ(read_with(client.get(), MODBUS_FC_READ_HOLDING_REGISTERS, 17, 1),
              Reply::of_exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS));
    // Only unit 1 has a meter, so unit 9 gets the gateway-target exception.
    modbus_set_slave(client.get(), 9);
    EXPECT_EQ(read_with(client.get(), MODBUS_FC_READ_INPUT_REGISTERS, 14, 2),
              Reply::of_exception(MODBUS_EXCEPTION_GATEWAY_TARGET));
  }
  const std::string text = output.metrics();
  // The three requests include the two answered with exceptions. Code 01 never occurred but must
  // still appear, with a count of 0.
  for (const char* series :
       {"adw300_modbus_tcp_requests_total 3\n", "adw300_modbus_tcp_exceptions_total{code=\"02\"} 1\n",
        "adw300_modbus_tcp_exceptions_total{code=\"0B\"} 1\n", "adw300_modbus_tcp_exceptions_total{code=\"01\"} 0\n",
        "adw300_modbus_tcp_connections_accepted_total 1\n"}) {
    EXPECT_NE(text.find(series), std::string::npos) << series << " in\n" << text;
  }
  // promtool checks the text given on its stdin. Any output at all, even a lint note, fails the
  // check that follows.
  const ProgramRun promtool = run_program({PROMTOOL_PATH, "check", "metrics"}, text);
  EXPECT_EQ(promtool.status, 0) << promtool.out << promtool.err << text;
  EXPECT_EQ(promtool.out + promtool.err, "") << "lint notes";

  // finish stops the server and writes the summary line to err.
  output.sink().finish();
  EXPECT_NE(output.err().find("Modbus TCP: requests 3, exceptions 02 x1 0B x1; writes forwarded 0, timed out 0; "
                              "connections accepted 1, refused 0, open 0,"),
            std::string::npos)
      << output.err();
  // Still on /metrics once the server has stopped.
  EXPECT_NE(output.metrics().find("adw300_modbus_tcp_requests_total 3\n"), std::string::npos);
}

}  // namespace
}  // namespace modbus_tcp_test
