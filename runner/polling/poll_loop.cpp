/*
 * Runs one line's polling: each sweep walks the meters in order, carries out posted writes before
 * each one, passes over meters not due, and turns every due meter's round into a RoundEvent for
 * the pipeline. Between sweeps it waits out a fixed period in steps of at most 20 ms, still
 * carrying out writes and checking stop. poll_one times a round both on the wall clock and as the
 * wire time of the traffic it caused, and records its outcome with the meter's MeterSkip. The
 * --interval, --rounds and --skip-after settings and their checks are defined here too.
 */
#include "runner/polling/poll_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "line/line_options.h"
#include "runner/core/log_line.h"

namespace runner {

namespace {

// How often a wait between rounds looks for a stop request.
constexpr auto kStopCheck = std::chrono::milliseconds(20);

// Writes posted meanwhile are carried out as they come.
void wait_for_next_round(MonoClock::time_point until, const std::atomic<bool>& stop, WriteMailbox* writes,
                         std::vector<std::unique_ptr<Meter>>& meters, RtuLine& rtu, std::ostream& err) {
  while (!stop) {
    // Writes are carried out on every pass, so one posted during the wait is not held until the
    // next sweep.
    carry_out_writes(writes, meters, rtu, err);
    const auto now = MonoClock::now();
    if (now >= until) return;
    // Never sleeps past kStopCheck: with 150 ms left it waits 20 ms, with 5 ms left only 5 ms.
    const auto wake = now + std::min<MonoClock::duration>(kStopCheck, until - now);
    if (writes) {
      writes->wait_until(wake);
    } else {
      std::this_thread::sleep_until(wake);
    }
  }
}

// A view the device returned that is no JSON object is shown as none. Its
// text comes from the device's JSON writer: an object is braces around it.
bool looks_like_object(const std::string& text) {
  // Only the first and last characters are checked: "{}" passes, "" and "null" do not.
  return text.size() >= 2 && text.front() == '{' && text.back() == '}';
}

// Says when a meter begins to be skipped and when it is back.
void report_skip(const Meter& meter, MeterSkip::Change change, const MeterSkip& skip, std::ostream& err) {
  if (change == MeterSkip::Change::kSkipped)
    note(err, LogLevel::kWarning) << meter.label() << ": " << skip.abandoned_in_row()
                                  << " rounds abandoned in a row; polled every " << kSkippedMeterEvery
                                  << "th sweep until a round completes" << std::endl;
  if (change == MeterSkip::Change::kBack)
    note(err) << meter.label() << ": a round completed; polled every sweep again" << std::endl;
}

// One meter's round on the line, as its event.
std::shared_ptr<RoundEvent> poll_one(Meter& meter, MeterSkip& skip, int round, RtuLine& rtu, std::ostream& err) {
  auto event = std::make_shared<RoundEvent>();
  event->meter = meter.shared_identity();
  event->round = round;
  event->started = MonoClock::now();
  // Traffic is counted before the round so that the difference afterwards covers this round's
  // requests and replies alone.
  const line::Traffic before = rtu.traffic();
  event->completed = meter.poll_round(rtu, err);
  // The round number serves as the sweep number MeterSkip expects; both count from 1.
  const MeterSkip::Change change = skip.record(event->completed, round);
  meter.set_skipped(skip.skipped());
  report_skip(meter, change, skip, err);
  // ended_at is wall time for the outputs, while wall_s comes from the monotonic clock, so a clock
  // change cannot distort the duration.
  event->ended_at = WallClock::now();
  event->wall_s = seconds_between(event->started, MonoClock::now());
  event->wire_s = line::wire_time_s(rtu.serial_line(), rtu.traffic().since(before));
  event->counts = meter.counts();
  // An abandoned round carries only its failure, with no record, values or view.
  if (!event->completed) {
    event->failure = meter.last_failure();
    return event;
  }
  if (std::optional<RecordBytes> record = meter.take_record()) {
    // A completed round may still have no record; has_record tells the outputs which case they
    // have.
    event->has_record = true;
    event->record = *record;
    event->values = values_of_record(*record);
  }
  event->view_text = meter.view();
  // Emptied so the outputs show no view, rather than passing non-object text on.
  if (!looks_like_object(event->view_text)) event->view_text.clear();
  return event;
}

std::string seconds_error(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // Rejects empty text, trailing characters ("1.5x", where end stops at 'x'), values out of
  // double's range and inf or nan; "1.5" passes.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value))
    return "'" + text + "' is not a number of seconds";
  if (value < 0) return "'" + text + "' is negative; give 0 or more seconds";
  if (value > kMaxIntervalS) return "'" + text + "' is more than a day";
  return "";
}

// The help of --skip-after says it in words.
static_assert(kSkippedMeterEvery == 10, "--skip-after's help names every 10th sweep");

// Far beyond any run; keeps the count inside an int.
constexpr long kMaxRounds = 1000000000;

}  // namespace

// Each entry pairs a check of the text with a function that stores the value in a PollPlan;
// --rounds has no second name, unlike the two settings a site file's line can give.
const line::Setting<PollPlan> kPollSettings[3] = {
    {"--interval", "interval_s", line::SettingType::kNumber, "S", "seconds from the start of one round to the next",
     seconds_error, [](PollPlan& p, const std::string& t) { p.interval_s = std::strtod(t.c_str(), nullptr); }},
    {"--rounds", "", line::SettingType::kWhole, "N", "stop after this many rounds; 0: until SIGINT or SIGTERM",
     [](const std::string& t) { return line::whole_error(t, 0, kMaxRounds); },
     [](PollPlan& p, const std::string& t) { p.rounds = static_cast<int>(line::whole_value(t)); }},
    {"--skip-after", "skip_after", line::SettingType::kWhole, "N",
     "after N abandoned rounds in a row, poll a meter only every 10th sweep until a round of it completes; 0: never",
     [](const std::string& t) { return line::whole_error(t, 0, kMaxSkipAfter); },
     [](PollPlan& p, const std::string& t) { p.skip_after = static_cast<int>(line::whole_value(t)); }},
};

int poll_meters(std::vector<std::unique_ptr<Meter>>& meters, RtuLine& rtu, const PollPlan& plan,
                RoundPipeline& pipeline, std::ostream& err, const std::atomic<bool>& stop, SweepTimes* sweeps,
                WriteMailbox* writes) {
  // Fractional seconds become clock ticks: 0.25 becomes a quarter of a second.
  const auto interval = std::chrono::duration_cast<MonoClock::duration>(std::chrono::duration<double>(plan.interval_s));
  auto start = MonoClock::now();
  int round = 0;
  // One flag per meter, so each meter's overrun is warned about at most once in the whole run.
  std::vector<bool> overran(meters.size(), false);
  std::vector<MeterSkip> skips(meters.size(), MeterSkip(plan.skip_after));
  while (!stop && (plan.rounds == 0 || round < plan.rounds)) {
    // round doubles as the sweep number, so a skipped meter simply has no event for the sweeps it
    // is not due.
    ++round;
    const auto sweep_started = MonoClock::now();
    const line::Traffic sweep_before = rtu.traffic();
    // A sweep cut short by stop adds no times, since they would cover only some meters.
    bool whole_sweep = true;
    for (std::size_t i = 0; i < meters.size(); ++i) {
      if (stop) {
        whole_sweep = false;
        break;
      }
      // Writes are carried out before every meter, even one that is not due this sweep.
      carry_out_writes(writes, meters, rtu, err);
      if (!skips[i].due(round)) continue;
      Meter& meter = *meters[i];
      std::shared_ptr<RoundEvent> event = poll_one(meter, skips[i], round, rtu, err);
      // An interval of 0 polls back to back, so no overrun is reported then.
      if (plan.interval_s > 0 && event->wall_s > plan.interval_s && !overran[i]) {
        overran[i] = true;
        note(err, LogLevel::kWarning) << meter.label() << ": round " << round << " took " << event->wall_s << " s, "
                                      << event->wall_s - plan.interval_s << " s more than the interval of "
                                      << plan.interval_s << " s (reported once)" << std::endl;
      }
      pipeline.deliver(std::move(event));
    }
    if (sweeps && whole_sweep) {
      sweeps->add(seconds_between(sweep_started, MonoClock::now()),
                  line::wire_time_s(rtu.serial_line(), rtu.traffic().since(sweep_before)));
    }
    // After the last planned round the loop leaves at once instead of waiting out another
    // interval.
    if (plan.rounds != 0 && round == plan.rounds) break;
    // A fixed period; a round that overran it is followed at once, without
    // trying to catch up.
    start = std::max(start + interval, MonoClock::now());
    wait_for_next_round(start, stop, writes, meters, rtu, err);
  }
  // A sweep that stop cut short still counts, as round was raised when it began.
  return round;
}

}  // namespace runner
