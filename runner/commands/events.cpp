/*
 * Lists a store's events in the order the store yields them, one JSON object or one table line
 * each. JSON copies the stored detail raw when it is a JSON object and as a string otherwise. The
 * table parses the detail and turns a well-formed alarm into the console's alarm words. Any other
 * event gets its time, meter label and kind, then the detail's members. A store error ends the
 * listing with kExitFailure, after what was already written is flushed.
 */
#include "runner/commands/events.h"

#include <memory>
#include <optional>
#include <ostream>
#include <set>

#include <json/reader.h>

#include "runner/core/json_text.h"
#include "runner/core/log_line.h"
#include "runner/core/meter_identity.h"
#include "runner/core/runner_error.h"
#include "runner/core/time_text.h"
#include "runner/polling/alarm_text.h"

namespace runner {

namespace {

// The detail's members a table line leaves out: its columns say them.
const std::set<std::string> kColumnMembers = {"event", "line", "slave", "name", "time"};

std::string event_time(const StoredEvent& event) {
  return iso_time(WallClock::time_point(std::chrono::milliseconds(event.time_ms)), 3);
}

MeterIdentity meter_of(const StoredEvent& event) {
  return {event.line, event.slave, event.name, !event.line.empty(), 0};
}

void json_line(std::string* line, const StoredEvent& event) {
  JsonOut json(line);
  json.begin_object();
  json.key("id").number(event.id);
  json.key("time").string(event_time(event));
  json.key("line").string(event.line);
  json.key("slave").number(event.slave);
  json.key("name").string(event.name);
  json.key("kind").string(event.kind);
  json.key("detail");
  // Written by the runner as an object; anything else is shown as the text it is.
  if (is_json_object(event.detail)) {
    json.raw(event.detail);
  } else {
    json.string(event.detail);
  }
  json.end_object();
}

std::string member_text(const Json::Value& value) {
  return value.isString() ? value.asString() : compact(value);
}

// An alarm's detail as the change it records, when it is one.
std::optional<alarms::AlarmChange> alarm_change(const Json::Value& detail, int64_t time_ms) {
  // An alarm name kind_by_name does not know, or a phase, value or limit of the wrong JSON type,
  // gives nullopt, and the caller falls back to the generic line.
  const std::optional<alarms::AlarmKind> kind = alarms::kind_by_name(detail["alarm"].asString());
  if (!kind || !detail["phase"].isString() || !detail["value"].isNumeric() || !detail["limit"].isNumeric())
    return std::nullopt;
  const std::string phase = detail["phase"].asString();
  // The phase pointer is taken from kPhaseNames rather than from the local string, so the change
  // never points into `phase` once it is gone. A phase not in that list becomes kNoPhase.
  const char* phase_name = alarms::kNoPhase;
  for (const char* name : alarms::kPhaseNames) {
    if (phase == name) phase_name = name;
  }
  // Any state other than "raised", including a missing one, counts as cleared.
  return alarms::AlarmChange{*kind,
                             alarms::kind_name(*kind),
                             phase_name,
                             detail["state"].asString() == "raised",
                             detail["value"].asDouble(),
                             detail["limit"].asDouble(),
                             time_ms};
}

// An alarm as the console's table shows it; any other event as its time,
// meter and kind, then the detail's members as key=value.
void table_line(std::string* line, const StoredEvent& event) {
  const MeterIdentity meter = meter_of(event);
  Json::Value detail;
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // A detail that is valid JSON but not an object counts as unparsed and is printed whole after
  // the kind.
  const bool parsed =
      reader->parse(event.detail.data(), event.detail.data() + event.detail.size(), &detail, &errors) &&
      detail.isObject();
  if (parsed && event.kind == "alarm") {
    if (const std::optional<alarms::AlarmChange> change = alarm_change(detail, event.time_ms)) {
      *line = alarm_change_words(meter, *change);
      return;
    }
  }
  *line = event_time(event) + "  " + meter.label() + "  " + event.kind;
  if (!parsed) {
    *line += "  " + event.detail;
    return;
  }
  // Members named in kColumnMembers are skipped because the time, meter and kind columns already
  // show them. Strings print bare; any other value prints as compact JSON.
  for (const std::string& key : detail.getMemberNames()) {
    if (kColumnMembers.count(key) == 0) *line += "  " + key + "=" + member_text(detail[key]);
  }
}

}  // namespace

int list_events(const EventsRequest& request, std::ostream& out, std::ostream& err) {
  // One buffer is reused for every event and cleared before each one.
  std::string line;
  try {
    Store store(request.store_path, Store::Access::kRead);
    store.for_each_event(request.filter, [&](const StoredEvent& event) {
      line.clear();
      if (request.table) {
        table_line(&line, event);
      } else {
        json_line(&line, event);
      }
      out << line << '\n';
      // Returning the stream state stops the walk as soon as a write fails.
      return static_cast<bool>(out);
    });
    out.flush();
  } catch (const StoreError& e) {
    // Lines already written are flushed before the message goes to err.
    out.flush();
    note(err, LogLevel::kError) << e.what() << std::endl;
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace runner
