/*
 * Decodes files of raw fixed-size records. Each file is read whole and cut into records, and each
 * record is loaded into a fresh device from the plugin to get its view text. That text is printed
 * as JSON lines, a table or CSV. One RecordPrinter serves all files, so the CSV header is written
 * once per run. An unreadable file or trailing partial bytes are noted on err and set a failure
 * status, while the other files and whole records still print.
 */
#include "runner/decode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>

#include <json/value.h>

#include "adw300/record.h"
#include "adw300/stamp_text.h"
#include "runner/csv.h"
#include "runner/iso_time.h"
#include "runner/store.h"
#include "runner/device_control.h"
#include "runner/output.h"
#include "runner/log_line.h"
#include "runner/runner_error.h"

namespace runner {

namespace {

// The record size is the struct's in-memory size, so one record's bytes fill the struct exactly in
// the memcpy below.
constexpr std::size_t kRecordBytes = sizeof(AcrelADW300_Data_t);

class RecordPrinter {
 public:
  RecordPrinter(const Plugin& plugin, OutputFormat format, std::ostream& out)
      : plugin_(plugin), format_(format), out_(out) {}

  // One record on a device of its own: LoadFromCache stamps the device's
  // time anew and the view is rebuilt only when that time has changed, which
  // two records restored within one second would not do on a shared device.
  void print(const std::string& file, std::size_t index, const unsigned char* bytes) {
    AcrelADW300_Data_t record;
    // Copying into a local struct gives properly aligned fields; the byte buffer taken from a
    // std::string need not be aligned for the struct.
    std::memcpy(&record, bytes, kRecordBytes);
    auto device = plugin_.create_device();
    device->LoadFromCache(bytes, static_cast<int>(kRecordBytes));
    const std::string view_text = fetch_view(*device);

    if (format_ == OutputFormat::kJson) {
      Json::Value members(Json::objectValue);
      members["file"] = file;
      members["index"] = static_cast<Json::UInt64>(index);
      members["device_id"] = record.device_id;
      members["stored_time"] = StampText(record.update_time).str();
      out_ << json_line(members, view_text) << std::endl;
    } else if (format_ == OutputFormat::kTable) {
      out_ << view_table(file + ", record " + std::to_string(index) + ", device " + std::to_string(record.device_id) +
                             ", stored " + iso_stamp(stamp_seconds(record.update_time)),
                         view_text)
           << std::endl;
    } else {
      // Any format that is neither JSON nor table is written as CSV by the private member, not the
      // runner::csv_row of csv_output.
      csv_row(file, index, record, view_text);
    }
  }

 private:
  void csv_row(const std::string& file, std::size_t index, const AcrelADW300_Data_t& record,
               const std::string& view_text) {
    if (!header_written_) {
      out_ << "file,index,device_id,stored_time";
      csv_view_header(out_);
      out_ << "\n";
      header_written_ = true;
    }
    Json::Value view;
    // On a parse failure an empty object gives empty cells for every view column, so the record
    // still yields a row.
    if (!parse_view(view_text, &view)) view = Json::Value(Json::objectValue);
    out_ << csv_field(file) << ',' << index << ',' << record.device_id << ',' << iso_stamp(stamp_seconds(record.update_time));
    csv_view_values(out_, view);
    out_ << std::endl;
  }

  const Plugin& plugin_;
  OutputFormat format_;
  std::ostream& out_;
  bool header_written_ = false;
};

}  // namespace

int decode_files(const Plugin& plugin, const std::vector<std::string>& files, OutputFormat format, std::ostream& out,
                 std::ostream& err) {
  int status = kExitOk;
  RecordPrinter printer(plugin, format, out);
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      note(err) << "cannot read " << file << ": " << std::strerror(errno) << std::endl;
      status = kExitFailure;
      continue;
    }
    // The whole file is held in memory before any record is printed.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Integer division drops a partial record at the end. For example, 250 bytes with 100-byte
    // records prints two records and reports 50 trailing bytes.
    const std::size_t records = bytes.size() / kRecordBytes;
    for (std::size_t i = 0; i < records; ++i) printer.print(file, i, data + i * kRecordBytes);

    if (const std::size_t trailing = bytes.size() % kRecordBytes) {
      note(err) << file << ": " << trailing << " trailing bytes after " << records
          << " whole records (a record is " << kRecordBytes << " bytes)" << std::endl;
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace runner
