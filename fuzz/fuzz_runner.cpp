// The runner's two readers of files: `decode` (history files of 177-byte
// records, each restored on a device of the loaded plug-in and printed with
// its view) and the settings file (a JSON object that every meter then gets
// with InitSetting). The first input byte picks the reader; the rest is the
// file, kept in memory (a memfd) so runs stay fast.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <json/reader.h>

#include "adw300/record.h"
#include "adw300/stamp_text.h"
#include "fuzz/checked_ops.h"
#include "fuzz/script_format.h"
#include "runner/commands/decode.h"
#include "runner/meter/plugin.h"
#include "runner/core/runner_error.h"
#include "runner/meter/device_settings.h"

namespace {

constexpr std::size_t kRecordBytes = sizeof(AcrelADW300_Data_t);

struct Files {
  std::optional<runner::Plugin> plugin;
  int fd = -1;
  std::string path;
};

Files& files() {
  static Files f;
  return f;
}

// The file the reader opens by name: the memfd, rewritten for each input.
const std::string& write_file(const uint8_t* data, std::size_t size) {
  Files& f = files();
  FUZZ_CHECK(ftruncate(f.fd, 0) == 0);
  FUZZ_CHECK(size == 0 || pwrite(f.fd, data, size, 0) == static_cast<ssize_t>(size));
  return f.path;
}

Json::Value parse_line(const std::string& line) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  FUZZ_CHECK(reader->parse(line.data(), line.data() + line.size(), &value, &errors));
  return value;
}

// One JSON line per whole record, in order, each with its record's id and
// stamp and a full view; a partial record is reported and fails the status.
void fuzz_decode(const uint8_t* data, std::size_t size) {
  const std::string& path = write_file(data, size);
  std::ostringstream out;
  std::ostringstream err;
  const int status = runner::decode_files(*files().plugin, {path}, runner::OutputFormat::kJson, out, err);

  const std::size_t records = size / kRecordBytes;
  const bool partial = size % kRecordBytes != 0;
  FUZZ_CHECK(status == (partial ? runner::kExitFailure : runner::kExitOk));
  FUZZ_CHECK(err.str().empty() != partial);

  std::istringstream lines(out.str());
  std::size_t index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    FUZZ_CHECK(index < records);
    AcrelADW300_Data_t record;
    std::memcpy(&record, data + index * kRecordBytes, kRecordBytes);
    const Json::Value decoded = parse_line(line);
    FUZZ_CHECK(decoded["index"].asUInt64() == index && decoded["file"].asString() == path);
    FUZZ_CHECK(decoded["device_id"].asUInt() == record.device_id);
    FUZZ_CHECK(decoded["stored_time"].asString() == StampText(record.update_time).str());
    FUZZ_CHECK(decoded["view"].isObject() && decoded["view"].size() == 55);
  }
  FUZZ_CHECK(index == records);
}

// A settings file is refused with RunnerError or read as an object, which
// each meter's device then takes (with its slave address added).
void fuzz_settings_file(const uint8_t* data, std::size_t size) {
  Json::Value settings;
  try {
    std::ostringstream warnings;
    settings = runner::load_settings(write_file(data, size), warnings);
  } catch (const runner::RunnerError&) {
    return;
  }
  FUZZ_CHECK(settings.isObject());
  const Json::Value meter = runner::meter_settings(settings, 3);
  FUZZ_CHECK(meter["slave"].asInt() == 3);

  FuzzBench bench;
  bench.device.Init({}, 11, Json::Value());
  checked_settings(bench, meter);
  FUZZ_CHECK(standin::slave_of(bench.device) == 3);
  checked_view_text(bench);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  silence_stdout();
  Files& f = files();
  f.plugin.emplace(runner::Plugin::load(ADW300_PLUGIN_PATH));
  f.fd = memfd_create("adw300-fuzz-file", 0);
  FUZZ_CHECK(f.fd >= 0);
  f.path = "/proc/self/fd/" + std::to_string(f.fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == script::kDecode) {
    fuzz_decode(data + 1, size - 1);
  } else {
    fuzz_settings_file(data + 1, size - 1);
  }
  return 0;
}
