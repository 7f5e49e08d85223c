/*
 * Owns one line's RtuLine and meters, totals their round counts into a summary, and runs each
 * line's loop on its own thread. poll copies the plan, lets the line's own interval and skip_after
 * override it, and keeps the sweep count poll_meters returns. poll_lines gives each thread a
 * LineStream over the shared error stream and the mailbox found by its line's name, closes that
 * mailbox when the line's loop ends, and joins every thread before returning.
 */
#include "runner/polling/polled_line.h"

#include <exception>
#include <optional>
#include <thread>

#include "runner/core/log_line.h"

namespace runner {

namespace {

LineSettings with_port(LineSettings settings, const sim::SimulatedLine* simulated) {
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

void PolledLine::poll(const PollPlan& plan, RoundPipeline& pipeline, std::ostream& err, const std::atomic<bool>& stop,
                      WriteMailbox* writes) {
  PollPlan own = plan;
  if (interval_s_) own.interval_s = *interval_s_;
  // With the plan's skip_after at 5 and a line's own at 0, this line never skips a meter.
  if (skip_after_) own.skip_after = *skip_after_;
  sweeps_ = poll_meters(meters_, rtu_, own, pipeline, err, stop, &sweep_times_, writes);
}

void poll_lines(std::vector<std::unique_ptr<PolledLine>>& lines, const PollPlan& plan, RoundPipeline& pipeline,
                SharedStream& err, const std::atomic<bool>& stop, WriteMailboxes* writes) {
  std::vector<std::thread> threads;
  threads.reserve(lines.size());
  for (auto& line : lines) {
    threads.emplace_back([&, polled = line.get()] {
      LineStream line_err(err);
      WriteMailbox* mailbox = writes ? writes->of_line(polled->name()) : nullptr;
      try {
        polled->poll(plan, pipeline, line_err, stop, mailbox);
      } catch (const std::exception& e) {
        // An exception ends only this line's polling; it is logged and the other threads go on.
        note(line_err, LogLevel::kError) << "line " << polled->name() << " stopped: " << e.what() << std::endl;
      }
      // Reached both after a normal end and after the catch, so the mailbox is closed either way.
      if (mailbox) mailbox->close();
    });
  }
  // All threads are joined before return, since each holds references to this function's
  // arguments.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace runner
