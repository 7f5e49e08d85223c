// The alarms as a round stage: each meter's evaluator (by the meter's index)
// judges the meter's rounds from their exact values, and the round carries
// what changed and every alarm's state after it to every output.
#pragma once

#include <vector>

#include "runner/alarms/alarm_evaluator.h"
#include "runner/alarms/alarm_settings.h"
#include "runner/polling/round_stage.h"

namespace runner {

class AlarmStage : public RoundStage {
 public:
  // The settings of each meter, by index; throws std::invalid_argument for
  // settings that check_alarm_settings() refuses.
  explicit AlarmStage(const std::vector<alarms::AlarmSettings>& settings_by_meter);

  void on_round(RoundEvent& event) override;

 private:
  std::vector<alarms::AlarmEvaluator> evaluators_;
};

// A round as the alarms read it: its end, whether it completed, and the
// phases' voltages, currents and power factors, the frequency and the
// temperature at the meter's full resolution.
alarms::Reading alarm_reading(const RoundEvent& event);

}  // namespace runner
