/*
 * Prints the records of files that hold raw meter records back to back, each kRecordBytes long.
 * decode_files reads each file whole and hands every whole record to one RecordPrinter. The
 * printer renders each record as a JSON object, a table or a CSV row. It lives across all files,
 * so the CSV header is written once. An unreadable file, or a partial record at a file's end, is
 * reported on err and makes the result kExitFailure, while the other files and the whole records
 * before it are still printed.
 */
#include "runner/commands/decode.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>

#include "adw300/stamp_text.h"
#include "runner/core/json_text.h"
#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"
#include "runner/core/time_text.h"
#include "runner/meter/restored_view.h"
#include "runner/outputs/console/csv.h"
#include "runner/outputs/console/printer.h"

namespace runner {

namespace {

constexpr std::size_t kRecordBytes = sizeof(AcrelADW300_Data_t);

class RecordPrinter {
 public:
  RecordPrinter(const Plugin& plugin, OutputFormat format, std::ostream& out)
      : plugin_(plugin), format_(format), out_(out) {}

  void print(const std::string& file, std::size_t index, const unsigned char* bytes) {
    RecordBytes record;
    // Copied rather than cast: a record sits at any offset in the file's string buffer, so memcpy
    // avoids reading a struct from unaligned memory.
    std::memcpy(record.data(), bytes, kRecordBytes);
    AcrelADW300_Data_t fields;
    std::memcpy(&fields, bytes, kRecordBytes);
    const uint32_t device_id = fields.device_id;
    const MeterValues values = values_of_record(record);
    const TTime stamp = record_stamp(record);
    // JsonOut appends to line_, so the previous record's text is cleared first; the table and CSV
    // branches overwrite it anyway.
    line_.clear();
    if (format_ == OutputFormat::kJson) {
      JsonOut json(&line_);
      json.begin_object();
      json.key("device_id").number(int64_t{device_id});
      json.key("file").string(file);
      json.key("index").number(static_cast<int64_t>(index));
      json.key("stored_time").string(StampText(stamp).str());
      json.key("values");
      write_values(json, values);
      const std::string view = restored_view(plugin_, record);
      json.key("view");
      // An empty view becomes null; otherwise its text is written into the object as it stands.
      if (view.empty()) {
        json.null();
      } else {
        json.raw(view);
      }
      json.end_object();
    } else if (format_ == OutputFormat::kTable) {
      line_ = values_table(file + ", record " + std::to_string(index) + ", device " + std::to_string(device_id) +
                               ", stored " + iso_stamp(stamp_seconds(stamp)),
                           values, StampText(stamp).str());
    } else {
      // The header is written only before the first CSV row, whichever file that row comes from.
      if (!header_written_) {
        out_ << "file,index,device_id,stored_time";
        std::string header;
        append_csv_value_header(&header);
        out_ << header << "\n";
        header_written_ = true;
      }
      line_ = csv_field(file) + ',' + std::to_string(index) + ',' + std::to_string(device_id) + ',' +
              iso_stamp(stamp_seconds(stamp));
      append_csv_values(&line_, values);
    }
    out_ << line_ << std::endl;
  }

 private:
  const Plugin& plugin_;
  OutputFormat format_;
  std::ostream& out_;
  bool header_written_ = false;
  std::string line_;
};

}  // namespace

int decode_files(const Plugin& plugin, const std::vector<std::string>& files, OutputFormat format, std::ostream& out,
                 std::ostream& err) {
  int status = kExitOk;
  RecordPrinter printer(plugin, format, out);
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      note(err, LogLevel::kError) << "cannot read " << file << ": " << std::strerror(errno) << std::endl;
      status = kExitFailure;
      continue;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Integer division: with records of R bytes, a file of 2R + 3 bytes gives two records and 3
    // trailing bytes, while an empty file gives none and no error.
    const std::size_t records = bytes.size() / kRecordBytes;
    for (std::size_t i = 0; i < records; ++i) printer.print(file, i, data + i * kRecordBytes);

    if (const std::size_t trailing = bytes.size() % kRecordBytes) {
      note(err, LogLevel::kError) << file << ": " << trailing << " trailing bytes after " << records
                                  << " whole records (a record is " << kRecordBytes << " bytes)" << std::endl;
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace runner
