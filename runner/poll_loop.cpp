#include "runner/poll_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait between rounds looks for a stop request.
constexpr auto kStopCheck = std::chrono::milliseconds(20);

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
  printer_.view(meter.slave(), round, view, time);
}

int poll_meters(std::vector<std::unique_ptr<Meter>>& meters, RtuLine& rtu, const PollPlan& plan, RoundSink& sink,
                std::ostream& err, const std::atomic<bool>& stop, RoundListener* listener) {
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(plan.interval_s));
  auto start = Clock::now();
  int round = 0;
  while (!stop && (plan.rounds == 0 || round < plan.rounds)) {
    ++round;
    for (auto& meter : meters) {
      if (stop) break;
      const auto started = Clock::now();
      const line::Traffic before = rtu.traffic();
      if (!meter->poll_round(rtu, err)) {
        if (listener) listener->round_abandoned(*meter, round);
        continue;
      }
      const std::chrono::duration<double> took = Clock::now() - started;
      const double wire_s = line::wire_time_s(rtu.serial_line(), rtu.traffic().since(before));
      const std::string view = meter->view();
      sink.round_done(*meter, round, view, {took.count(), wire_s}, err);
      if (listener) listener->round_completed(*meter, round, view);
    }
    if (plan.rounds != 0 && round == plan.rounds) break;
    // A fixed period; a round that overran it is followed at once, without
    // trying to catch up.
    start = std::max(start + interval, Clock::now());
    wait_for_next_round(start, stop);
  }
  return round;
}

}  // namespace runner
