#include "runner/decode.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

#include <json/value.h>

#include "adw300/record.h"
#include "runner/device_control.h"
#include "runner/output.h"
#include "runner/runner_error.h"

namespace runner {

namespace {

constexpr std::size_t kRecordBytes = sizeof(AcrelADW300_Data_t);

// One record on a device of its own: LoadFromCache stamps the device's time
// anew and the view is rebuilt only when that time has changed, which two
// records restored within one second would not do on a shared device.
std::string record_line(const Plugin& plugin, const std::string& file, std::size_t index, const unsigned char* bytes) {
  AcrelADW300_Data_t record;
  std::memcpy(&record, bytes, kRecordBytes);

  auto device = plugin.create_device();
  device->LoadFromCache(bytes, static_cast<int>(kRecordBytes));

  Json::Value members(Json::objectValue);
  members["file"] = file;
  members["index"] = static_cast<Json::UInt64>(index);
  members["device_id"] = record.device_id;
  members["stored_time"] = stamp_text(record.update_time);
  return json_line(members, fetch_view(*device));
}

}  // namespace

std::string stamp_text(const TTime& stamp) {
  std::ostringstream text;
  text << static_cast<int>(stamp.year) << '-' << static_cast<int>(stamp.month) << '-' << static_cast<int>(stamp.day)
       << ' ' << static_cast<int>(stamp.hour) << ':' << static_cast<int>(stamp.minute) << ':'
       << static_cast<int>(stamp.second);
  return text.str();
}

int decode_files(const Plugin& plugin, const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  int status = kExitOk;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      err << "adw300-host: cannot read " << file << ": " << std::strerror(errno) << std::endl;
      status = kExitFailure;
      continue;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t records = bytes.size() / kRecordBytes;
    for (std::size_t i = 0; i < records; ++i) out << record_line(plugin, file, i, data + i * kRecordBytes) << std::endl;

    if (const std::size_t trailing = bytes.size() % kRecordBytes) {
      err << "adw300-host: " << file << ": " << trailing << " trailing bytes after " << records
          << " whole records (a record is " << kRecordBytes << " bytes)" << std::endl;
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace runner
