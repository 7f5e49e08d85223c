/*
 * Runs the polling loop of one RTU line. Each round polls every meter in turn and hands a
 * completed round's view to the sink, printer and listener. Every outcome, completed or abandoned,
 * goes to the snapshot publisher. Rounds follow a fixed period from the first, and a stop request
 * ends the loop between meters or during the wait.
 */
#include "runner/poll_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "runner/log_line.h"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait between rounds looks for a stop request.
constexpr auto kStopCheck = std::chrono::milliseconds(20);

// Sleeps in slices of at most 20 ms so a stop is seen quickly; returns at `until` or on stop.
void wait_for_next_round(Clock::time_point until, const std::atomic<bool>& stop) {
  while (!stop) {
    const auto now = Clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(kStopCheck, until - now));
  }
}

}  // namespace

void PrintRounds::round_done(const Meter& meter, int round, const std::string& view, const RoundTime& time,
                             std::ostream& /*err*/) {
  printer_.view(meter.tag(), round, view, time);
}

namespace {

void publish(SnapshotPublisher* snapshots, const Meter& meter, RoundOutcome outcome) {
  if (!snapshots) return;
  outcome.health = health_of(meter);
  snapshots->round_ended(outcome);
}

}  // namespace

MeterHealth health_of(const Meter& meter) {
  MeterHealth health;
  health.rounds_completed = meter.rounds_completed();
  health.rounds_abandoned = meter.rounds_abandoned();
  // Kind indices start at zero while LineError values start at one, hence kind + 1.
  for (std::size_t kind = 0; kind < kLineErrorKinds; ++kind) {
    health.line_errors[kind] = meter.errors().of(static_cast<LineError>(kind + 1));
  }
  return health;
}

int poll_meters(std::vector<std::unique_ptr<Meter>>& meters, RtuLine& rtu, const PollPlan& plan, RoundSink& sink,
                Printer& printer, std::ostream& err, const std::atomic<bool>& stop, RoundListener* listener,
                SweepTimes* sweeps, SnapshotPublisher* snapshots) {
  // A fractional interval_s converts to steady-clock ticks: 0.5 gives half a second.
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(plan.interval_s));
  auto start = Clock::now();
  int round = 0;
  // Marks, per meter, whether its overrun note was written, so each meter warns at most once per
  // run.
  std::vector<bool> overran(meters.size(), false);
  while (!stop && (plan.rounds == 0 || round < plan.rounds)) {
    ++round;
    const auto sweep_started = Clock::now();
    const line::Traffic sweep_before = rtu.traffic();
    // Cleared when a stop cuts the sweep short, so a partial sweep never reaches the sweep times.
    bool whole_sweep = true;
    for (std::size_t i = 0; i < meters.size(); ++i) {
      if (stop) {
        whole_sweep = false;
        break;
      }
      Meter& meter = *meters[i];
      const auto started = Clock::now();
      const line::Traffic before = rtu.traffic();
      const bool done = meter.poll_round(rtu, err);
      const std::chrono::duration<double> took = Clock::now() - started;
      RoundOutcome outcome;
      outcome.index = i;
      outcome.round = round;
      outcome.line = meter.tag().line;
      outcome.slave = meter.slave();
      outcome.name = meter_label(meter.slave(), meter.name());
      outcome.completed = done;
      outcome.started = started;
      outcome.ended_at = WallClock::now();
      outcome.wall_s = took.count();
      // The wire time counts only this meter's traffic, the difference of the line's counters
      // before and after its round.
      outcome.wire_s = line::wire_time_s(rtu.serial_line(), rtu.traffic().since(before));
      if (plan.interval_s > 0 && took.count() > plan.interval_s && !overran[i]) {
        overran[i] = true;
        note(err) << meter.label() << ": round " << round << " took " << took.count() << " s, "
                  << took.count() - plan.interval_s << " s more than the interval of " << plan.interval_s
                  << " s (reported once)" << std::endl;
      }
      // An abandoned round skips the sink, raw print and listener's completion; its outcome still
      // goes to snapshots, without view_text.
      if (!done) {
        printer.failure(meter, round);
        if (listener) listener->round_abandoned(meter, round);
        publish(snapshots, meter, std::move(outcome));
        continue;
      }
      const std::string view = meter.view();
      sink.round_done(meter, round, view, {outcome.wall_s, outcome.wire_s, outcome.ended_at}, err);
      if (plan.raw) printer.raw(meter, round, view);
      if (listener) listener->round_completed(meter, round, view);
      outcome.view_text = view;
      publish(snapshots, meter, std::move(outcome));
    }
    if (sweeps && whole_sweep) {
      const std::chrono::duration<double> took = Clock::now() - sweep_started;
      sweeps->add(took.count(), line::wire_time_s(rtu.serial_line(), rtu.traffic().since(sweep_before)));
    }
    // With a round count, the last round ends here without waiting one more interval.
    if (plan.rounds != 0 && round == plan.rounds) break;
    // A fixed period; a round that overran it is followed at once, without
    // trying to catch up.
    start = std::max(start + interval, Clock::now());
    wait_for_next_round(start, stop);
  }
  // Returns the number of rounds begun, including one cut short by a stop.
  return round;
}

}  // namespace runner
