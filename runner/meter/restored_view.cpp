#include "runner/meter/restored_view.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

#include "adw300/json_view_rows.h"
#include "adw300/stamp_text.h"
#include "runner/meter/device_control.h"

namespace runner {

namespace {

// The view's member that holds the record's time stamp.
constexpr const char* time_key() {
  for (const json_view::Row& row : json_view::kRows) {
    if (row.kind == json_view::RowKind::kTime) return row.key;
  }
  return "";
}

}  // namespace

std::string restored_view(const Plugin& plugin, const RecordBytes& record) {
  // A device of its own per record: the view is rebuilt only when the
  // device's time has changed, which two records restored within one second
  // would not do on a shared device.
  const auto device = plugin.create_device();
  device->LoadFromCache(record.data(), static_cast<int>(record.size()));
  std::string text = fetch_view(*device);
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value view;
  if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &view, nullptr) || !view.isObject()) {
    return "";
  }
  if (!view.isMember(time_key())) return text;
  view[time_key()] = StampText(record_stamp(record)).str();
  // Written as the device writes it (code 801).
  std::string rewritten = Json::FastWriter().write(view);
  if (!rewritten.empty() && rewritten.back() == '\n') rewritten.pop_back();
  return rewritten;
}

}  // namespace runner
