// `adw300-host export` on a file of arbitrary bytes given as a store: the
// first input byte picks the format (CSV, JSON lines, table), the rest is the
// file. Whatever the file holds, export ends with status 0 (a store, every
// round printed through a full view) or 2 with a message that names the file;
// bytes that are not an SQLite database are refused as such, and the file is
// never written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <json/reader.h>

#include "fuzz/checked_ops.h"
#include "runner/commands/export.h"
#include "runner/meter/plugin.h"
#include "runner/core/runner_error.h"

namespace {

struct Files {
  std::optional<runner::Plugin> plugin;
  std::string dir;
  std::string path;
};

Files& files() {
  static Files f;
  return f;
}

// A real file: SQLite locks it and puts its -wal and -shm files beside it.
void write_store(const uint8_t* data, std::size_t size) {
  const Files& f = files();
  for (const char* suffix : {"-wal", "-shm", "-journal"}) std::remove((f.path + suffix).c_str());
  std::ofstream file(f.path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FUZZ_CHECK(file.good());
}

std::string read_store() {
  std::ifstream file(files().path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool is_json_object_line(const std::string& line) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  return reader->parse(line.data(), line.data() + line.size(), &value, nullptr) && value.isObject() &&
         value["view"].isObject() && value["view"].size() == 55;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  silence_stdout();
  Files& f = files();
  f.plugin.emplace(runner::Plugin::load(ADW300_PLUGIN_PATH));
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/adw300-fuzz-store-XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  f.dir = pattern;
  f.path = f.dir + "/store.sqlite";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const runner::OutputFormat formats[] = {runner::OutputFormat::kJson, runner::OutputFormat::kCsv,
                                          runner::OutputFormat::kTable};
  runner::ExportRequest request;
  request.store_path = files().path;
  request.format = formats[data[0] % 3];
  write_store(data + 1, size - 1);
  const std::string before = read_store();

  std::ostringstream out;
  std::ostringstream err;
  const int status = runner::export_rounds(&*files().plugin, request, out, err);

  FUZZ_CHECK(status == runner::kExitOk || status == runner::kExitFailure);
  FUZZ_CHECK((status == runner::kExitFailure) == !err.str().empty());
  if (status == runner::kExitFailure) FUZZ_CHECK(err.str().find(files().path) != std::string::npos);
  static constexpr char kHeader[] = "SQLite format 3";
  if (before.size() < sizeof kHeader || std::memcmp(before.data(), kHeader, sizeof kHeader) != 0) {
    FUZZ_CHECK(status == runner::kExitFailure);
  }
  if (status == runner::kExitOk && request.format == runner::OutputFormat::kJson) {
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) FUZZ_CHECK(is_json_object_line(line));
  }
  // Export only reads (a -wal file it finds is the writer's business).
  FUZZ_CHECK(read_store() == before);
  return 0;
}
