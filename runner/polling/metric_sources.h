// Metrics that outputs other than the HTTP server keep (the Modbus TCP
// server's requests, the alarms' states), for /metrics: each output that has
// some adds itself before polling starts; the HTTP server appends every
// source's families after its own. A source is read from the HTTP server's
// threads while the run goes on, so it guards its own state.
#pragma once

#include <string>
#include <vector>

#include "runner/core/clocks.h"

namespace runner {

class MetricSource {
 public:
  virtual ~MetricSource() = default;
  // Whole families in the text exposition format (# HELP, # TYPE, samples).
  virtual void append_metrics(std::string* out, MonoClock::time_point now) const = 0;
};

class MetricSources {
 public:
  // Before polling starts only.
  void add(const MetricSource& source) { sources_.push_back(&source); }
  void append_metrics(std::string* out, MonoClock::time_point now) const {
    for (const MetricSource* source : sources_) source->append_metrics(out, now);
  }

 private:
  std::vector<const MetricSource*> sources_;
};

}  // namespace runner
