/*
 * Picks the one stored meter that fits every part of a choice that is set (line, slave, name); an
 * unset part matches any meter. Exactly one fit returns that meter. No fit returns kExitIncomplete
 * with a message. Several fits return kExitFailure with a message listing each candidate as the
 * options that would select it.
 */
#include "runner/commands/meter_choice.h"

#include <vector>

#include "runner/core/meter_identity.h"
#include "runner/core/runner_error.h"

namespace runner {

namespace {

bool fits(const StoredMeter& meter, const MeterChoice& choice) {
  // Each unset part matches every meter, so a choice with nothing set fits all of them.
  return (!choice.line || meter.line == *choice.line) && (!choice.slave || meter.slave == *choice.slave) &&
         (!choice.name || meter.name == *choice.name);
}

std::string described(const MeterChoice& choice) {
  std::string text;
  if (choice.name) text += "named \"" + *choice.name + "\"";
  if (choice.line) text += (text.empty() ? "" : ", ") + std::string("on line ") + *choice.line;
  if (choice.slave) text += (text.empty() ? "" : ", ") + slave_label(*choice.slave);
  return text;
}

std::string candidate(const StoredMeter& meter) {
  // An empty line is printed as '' so the suggested --line option still carries an argument.
  std::string text = "--line " + (meter.line.empty() ? std::string("''") : meter.line) + " --slave " +
                     std::to_string(meter.slave);
  if (!meter.name.empty()) text += " (--name \"" + meter.name + "\")";
  return text;
}

}  // namespace

ChosenMeter choose_meter(const Store& store, const MeterChoice& choice) {
  std::vector<StoredMeter> fitting;
  for (const StoredMeter& meter : store.meters()) {
    if (fits(meter, choice)) fitting.push_back(meter);
  }
  ChosenMeter chosen;
  // For example, --slave 2 on a store holding slave 2 on both line1 and line2 fits two meters and
  // ends in the refusal below.
  if (fitting.size() == 1) {
    chosen.meter = fitting.front();
    return chosen;
  }
  if (fitting.empty()) {
    chosen.status = kExitIncomplete;
    chosen.message = "store " + store.path() + " holds no meter " + described(choice);
    return chosen;
  }
  chosen.status = kExitFailure;
  chosen.message = "store " + store.path() + " holds " + std::to_string(fitting.size()) + " meters " +
                   described(choice) + "; choose one:";
  for (const StoredMeter& meter : fitting) chosen.message += "\n  " + candidate(meter);
  return chosen;
}

// All three identity fields are copied, so rounds of another meter that shares only some of them
// are excluded; the time range is left unset.
RoundFilter filter_of(const StoredMeter& meter) {
  RoundFilter filter;
  filter.line = meter.line;
  filter.slave = meter.slave;
  filter.name = meter.name;
  return filter;
}

}  // namespace runner
