/*
 * Wraps one line's RtuLine and its meters, totals their round counts into a summary, and runs each
 * line's polling loop on a thread of its own. The constructor points the line at a simulated
 * pseudo-terminal when one is given. poll lets the line's own interval override the plan's, hands
 * the meters to poll_meters and keeps the sweep count it returns. poll_lines starts one thread per
 * line, each with a LineStream over the shared error stream and, when a board is given, its own
 * SnapshotPublisher, then joins them all.
 */
#include "runner/polled_line.h"

#include <exception>
#include <optional>
#include <thread>

namespace runner {

namespace {

LineSettings with_port(LineSettings settings, const sim::SimulatedLine* simulated) {
  // The simulated line's path replaces the configured port, so the RtuLine opens the
  // pseudo-terminal instead.
  if (simulated) settings.port = simulated->path();
  return settings;
}

}  // namespace

PolledLine::PolledLine(std::string name, LineSettings settings, std::unique_ptr<sim::SimulatedLine> simulated,
                       WireTrace* trace)
    : name_(std::move(name)),
      simulated_(std::move(simulated)),
      rtu_(with_port(std::move(settings), simulated_.get()), trace) {}

int PolledLine::rounds_completed() const {
  int rounds = 0;
  for (const auto& meter : meters_) rounds += meter->rounds_completed();
  return rounds;
}

int PolledLine::rounds_abandoned() const {
  int rounds = 0;
  for (const auto& meter : meters_) rounds += meter->rounds_abandoned();
  return rounds;
}

std::string PolledLine::summary() const {
  std::string text = "sweeps " + std::to_string(sweeps_) + ", rounds completed " + std::to_string(rounds_completed()) +
                     ", abandoned " + std::to_string(rounds_abandoned());
  if (sweep_times_.count() > 0) text += "; " + sweep_times_.text();
  return text;
}

void PolledLine::poll(const PollPlan& plan, RoundSink& sink, Printer& printer, std::ostream& err,
                      const std::atomic<bool>& stop, RoundListener* listener, SnapshotPublisher* snapshots) {
  PollPlan own = plan;
  // Only this line's copy changes, so the shared plan stays as given for the other lines.
  if (interval_s_) own.interval_s = *interval_s_;
  sweeps_ = poll_meters(meters_, rtu_, own, sink, printer, err, stop, listener, &sweep_times_, snapshots);
}

void poll_lines(std::vector<std::unique_ptr<PolledLine>>& lines, const PollPlan& plan, RoundSink& sink,
                Printer& printer, SharedStream& err, const std::atomic<bool>& stop, RoundListener* listener,
                SnapshotBoard* board) {
  std::vector<std::thread> threads;
  threads.reserve(lines.size());
  // Index of the line's first meter among all lines' meters: with lines of 3 and 2 meters, the
  // second line's publisher starts at 3.
  std::size_t first_index = 0;
  for (auto& line : lines) {
    // first_index is captured by value, so each thread keeps its own line's start; the other
    // captures are references, which the join below keeps valid.
    threads.emplace_back([&, polled = line.get(), first_index] {
      LineStream line_err(err);
      try {
        std::optional<SnapshotPublisher> publisher;
        if (board) publisher.emplace(*board, first_index);
        polled->poll(plan, sink, printer, line_err, stop, listener, publisher ? &*publisher : nullptr);
      } catch (const std::exception& e) {
        // An exception ends only this line's thread; it is reported and the other lines go on
        // polling.
        line_err << "adw300-host: line " << polled->name() << " stopped: " << e.what() << std::endl;
      }
    });
    first_index += line->meters().size();
  }
  // Every thread is joined before return, since each holds references to this function's
  // arguments.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace runner
