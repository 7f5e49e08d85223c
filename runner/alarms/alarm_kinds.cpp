/*
 * Finds the kind whose table name equals `name` exactly, or nullopt when none does.
 */
#include "runner/alarms/alarm_kinds.h"

namespace runner::alarms {

std::optional<AlarmKind> kind_by_name(std::string_view name) {
  for (const KindInfo& info : kKinds) {
    if (name == info.name) return info.kind;
  }
  return std::nullopt;
}

}  // namespace runner::alarms
