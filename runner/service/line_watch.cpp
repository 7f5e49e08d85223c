/*
 * Keeps a last-report time per watched line index under one mutex: watch() stamps all with one
 * instant, alive() restamps one, and late() lists each line silent longer than allowed.
 */
#include "runner/service/line_watch.h"

#include <utility>

namespace runner::service {

void LineWatch::watch(std::vector<std::string> names, Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  reported_.assign(names.size(), now);
  names_ = std::move(names);
}

void LineWatch::alive(std::size_t line, Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (line < reported_.size()) reported_[line] = now;
}

std::vector<LineWatch::Late> LineWatch::late(Clock::time_point now, Clock::duration allowed) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Late> late;
  for (std::size_t i = 0; i < reported_.size(); ++i) {
    // A silence of exactly allowed is not late.
    if (now - reported_[i] > allowed) late.push_back({names_[i], now - reported_[i]});
  }
  return late;
}

}  // namespace runner::service
