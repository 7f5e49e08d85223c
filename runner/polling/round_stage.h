// What the poll loop does with a round once it has ended: each stage adds to
// the round what it works out from it (the alarms it raises, the energy it
// counts), then the sink (the fan-out of every output) receives the round,
// shared and no longer changed. Stages run on the polling thread, a meter's
// rounds all on its line's thread, so a stage's state per meter (by the
// meter's index) needs no lock; a stage must not wait on anything slow.
#pragma once

#include <memory>
#include <vector>

#include "runner/polling/round_event.h"
#include "runner/polling/sink.h"

namespace runner {

class RoundStage {
 public:
  virtual ~RoundStage() = default;
  virtual void on_round(RoundEvent& event) = 0;
};

class RoundPipeline {
 public:
  explicit RoundPipeline(Sink& sink) : sink_(sink) {}
  void add_stage(RoundStage& stage) { stages_.push_back(&stage); }

  void deliver(std::shared_ptr<RoundEvent> event) {
    for (RoundStage* stage : stages_) stage->on_round(*event);
    sink_.on_round(std::move(event));
  }

 private:
  Sink& sink_;
  std::vector<RoundStage*> stages_;
};

}  // namespace runner
