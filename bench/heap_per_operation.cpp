// Heap use of the plug-in's operations, with the stand-in host's recording
// off (requests dropped, no observer) so that only the plug-in's own
// allocations are counted: a round's completion, the JSON view's build and
// rebuild, and its fetches as text and as an address. (That polling steps
// 11-20 allocate nothing is asserted by tests/alloc.)
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "adw300/control_codes.h"
#include "bench/bench_meter.h"
#include "tests/support/counting_allocator.h"

namespace {

void report(const std::string& what, const HeapCounts& counts) {
  std::printf("  %-40s %4ld allocations %4ld frees %7lld bytes\n", what.c_str(), counts.allocations, counts.frees,
              counts.bytes);
}

// Everything of a round but its last answer.
void start_round(BenchMeter& device, const std::vector<std::vector<uint16_t>>& answers) {
  device.RefreshStatus();
  for (std::size_t i = 0; i + 1 < answers.size(); ++i) device.answer(answers[i]);
}

}  // namespace

int main() {
  const QuietStdout quiet;  // the report goes through stdio, not std::cout
  const std::vector<std::vector<uint16_t>> answers = sample_answers();
  BenchMeter device;

  std::printf("Heap use per operation (recording host off):\n");
  report("RefreshStatus", count_allocations([&] { device.RefreshStatus(); }));
  start_round(device, answers);
  report("step 21 with RoundDone, first round", count_allocations([&] { device.answer(answers.back()); }));
  report("GenJsonData, first build", count_allocations([&] { device.GenJsonData(); }));

  start_round(device, answers);
  report("step 21 with RoundDone, later round", count_allocations([&] { device.answer(answers.back()); }));

  // A round completed in a later second: the next call rebuilds.
  device.last_update_ += boost::posix_time::seconds(1);
  report("GenJsonData, rebuild", count_allocations([&] { device.GenJsonData(); }));
  report("GenJsonData, no new round", count_allocations([&] { device.GenJsonData(); }));

  std::array<char, 8192> out;
  int out_len = 0;
  const auto fetch = [&](int code) {
    return count_allocations(
        [&] { device.DeviceIoControl(code, nullptr, 0, out.data(), static_cast<int>(out.size()), out_len); });
  };
  report("DeviceIoControl 801 (no rebuild)", fetch(CMD_GET_JSON_TEXT));
  report("DeviceIoControl 803", fetch(CMD_GET_JSON_POINTER));
  device.last_update_ += boost::posix_time::seconds(1);
  report("DeviceIoControl 801 with rebuild", fetch(CMD_GET_JSON_TEXT));
  return 0;
}
