// Memory that each meter device costs the controller once its JSON view is
// built: the object itself (the host creates it on the heap) and every block
// it holds after construction, one round and a view build. Measured for one
// device and for a full RS-485 bus of 247, with the counting allocator.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_meter.h"
#include "tests/support/counting_allocator.h"

namespace {

constexpr int kFullBus = 247;  // Modbus slave addresses 1 to 247
constexpr long long kGoalBytes = 8 * 1024;

struct PerDevice {
  double usable_bytes;  // what malloc_usable_size reports for the blocks
  double blocks;
  double heap_bytes;  // with malloc's own word of bookkeeping per block
};

PerDevice measure(int count, const std::vector<std::vector<uint16_t>>& answers) {
  std::vector<std::unique_ptr<BenchMeter>> devices;
  devices.reserve(static_cast<std::size_t>(count));
  const LiveHeap before = live_heap();
  for (int i = 0; i < count; ++i) {
    devices.push_back(std::make_unique<BenchMeter>());
    BenchMeter& device = *devices.back();
    device.run_round(answers);
    device.GenJsonData();
  }
  const LiveHeap after = live_heap();
  const double usable = static_cast<double>(after.bytes - before.bytes) / count;
  const double blocks = static_cast<double>(after.blocks - before.blocks) / count;
  return {usable, blocks, usable + blocks * sizeof(std::size_t)};
}

}  // namespace

int main() {
  const auto answers = sample_answers();
  PerDevice one{};
  PerDevice bus{};
  {
    QuietStdout quiet;
    // Once-only costs of the libraries (time zone data, locale, stream
    // buffers) are paid here, so they are not charged to the devices.
    measure(1, answers);
    one = measure(1, answers);
    bus = measure(kFullBus, answers);
  }

  std::printf("Memory per device, view built (%zu-bit pointers):\n", sizeof(void*) * 8);
  std::printf("  sizeof(AcrelADW300)              %6zu bytes\n", sizeof(AcrelADW300));
  std::printf("  %-32s %10s %8s %14s\n", "devices", "heap/dev", "blocks", "with malloc hdr");
  for (const auto& [label, m] : {std::pair<const char*, PerDevice>{"1", one}, {"247 (full RS-485 bus)", bus}}) {
    std::printf("  %-32s %10.0f %8.1f %14.0f\n", label, m.usable_bytes, m.blocks, m.heap_bytes);
  }
  std::printf("  heap per device includes the object itself; goal <= %lld bytes: %s\n", kGoalBytes,
              bus.heap_bytes <= kGoalBytes ? "met" : "NOT met");
  return 0;
}
