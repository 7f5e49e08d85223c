// Operations on a fuzzed device, each followed by the checks of what it must
// and must not have changed. A broken expectation stops the run (FUZZ_CHECK).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_input.h"

// One DeviceIoControl call as a host might make it, sane or not. The device
// gets exactly `in` to read (so reading past it is an ASan report) and an
// output buffer of exactly out_cap bytes, or null pointers.
struct IoRequest {
  int code = 0;
  bool in_null = false;
  std::vector<unsigned char> in;
  int in_len = 0;
  bool out_null = false;
  int out_cap = 0;
};

// Reads one request from the script: a selector byte for the code (206, 210,
// 310, 320, 801, 803, any 32-bit code, any 16-bit code), a shape byte (input:
// as long as its data, null with any length, any length up to its data or
// negative; output: any capacity up to 16 KiB, null with any capacity, a
// negative capacity, 0 to 8 bytes), then the lengths and the input bytes.
IoRequest read_request(FuzzInput& input);

// DeviceIoControl with the outcome checked against what each code may do.
int checked_io_control(FuzzBench& bench, const IoRequest& request);

// RefreshStatus: a new round at step 11, one read of registers 14-15.
void checked_refresh(FuzzBench& bench);

// The master delivers an answer of any length at whatever step the device
// is; checked against the polling table and the write echo rules.
int checked_reply(FuzzBench& bench, const std::vector<uint16_t>& words);

// RefreshStatus and the eleven answers taken from regs (by register number).
void checked_round(FuzzBench& bench, const uint16_t (&regs)[100]);

// 801 with room for the whole view; returns the text parsed back.
Json::Value checked_view_text(FuzzBench& bench);

// 803 with room for an address; the address must lead to the device's view.
void checked_view_pointer(FuzzBench& bench);

// Get_Value must throw std::out_of_range with one of the three messages.
void checked_get_value(const FuzzBench& bench, unsigned int index, const std::string& name);

enum class CacheForm { kBytes, kString, kNullBytes };
bool checked_load_from_cache(FuzzBench& bench, const std::vector<unsigned char>& blob, CacheForm form);

// InitSetting with any JSON value: the id goes into the record, the mode is
// read as documented, the mappings in mode 3, the settings reach the master.
void checked_settings(FuzzBench& bench, const Json::Value& settings);

// Settings that select a reporting mode (with a threshold mapping for mode 3).
Json::Value mode_settings(int mode);

// A view is null or an object of the 55 members; with exact_types, each
// member also has its one JSON type (integer, real, or the time string).
void check_view(const Json::Value& view, bool exact_types);
