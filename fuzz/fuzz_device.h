// Shared by the fuzz targets: a meter device with its protected state in
// reach, the recording host around it, and the invariants that hold after
// every operation, whatever the host or the line handed the device.
#pragma once

#include <cstddef>
#include <cstdint>

#include <json/value.h>

#include "adw300/acrel_adw300.h"
#include "host/recorder.h"
#include "tests/support/testable_meter.h"

// Stops the run on a broken invariant, naming it; libFuzzer then keeps the
// input that broke it.
#define FUZZ_CHECK(cond) ((cond) ? static_cast<void>(0) : fuzz_fail(#cond, __FILE__, __LINE__))
[[noreturn]] void fuzz_fail(const char* what, const char* file, int line);

// Sends the plug-in's diagnostic lines nowhere, so runs stay fast. Once per
// process, from LLVMFuzzerInitialize.
void silence_stdout();

using FuzzDevice = TestableADW300;

// What the stand-in's own DeviceIoControl answers: neither 0 nor -1, so a
// result tells whether a request went on to the host.
constexpr int kBaseResult = 4242;

// The recording host, but for the settings that it would keep a copy of
// per InitSetting: no check reads them, and the copies cost more than the call.
class FuzzHost : public HostRecorder {
 public:
  void on_init_setting(const Json::Value& settings) override;
};

// A device driven by the recording host, as the controller would drive it.
struct FuzzBench {
  FuzzBench();
  FuzzBench(const FuzzBench&) = delete;
  FuzzBench& operator=(const FuzzBench&) = delete;

  FuzzDevice device;
  FuzzHost host;
  std::size_t records_checked = 0;  // records handed over and checked (check_state)
};

// The invariants of any state: write_result_ is -1, 1 or 3; step_ holds a
// value that some request sets; every record handed over or stored is 177
// bytes under data id 5156; data is ready exactly when a record went out; no
// rule values; the view is null or has its 55 members. Empties the recording
// host's lists once their records are checked: an operation sees what it
// added.
void check_state(FuzzBench& bench);
