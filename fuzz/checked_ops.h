// Operations on a fuzzed device, each followed by the checks that hold
// whatever the input: no exception out of an entry point, no write past the
// buffers the host hands over, a refused request changes nothing, and the
// invariants of the device's state (check_state). What each request does in
// detail is pinned by the unit tests, not here. A broken check stops the run
// (FUZZ_CHECK).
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
// fuzz/corpus_writer.cpp writes requests in this form.
IoRequest read_request(FuzzInput& input);

// DeviceIoControl: within the buffers, and a refusal (-1) changes nothing.
int checked_io_control(FuzzBench& bench, const IoRequest& request);

// RefreshStatus: a new round at its first step; the record stays.
void checked_refresh(FuzzBench& bench);

// The master delivers an answer of any length at whatever step the device
// is: a polling step's copy stays within its block of the record, and an
// answer that no step awaits changes nothing.
int checked_reply(FuzzBench& bench, const std::vector<uint16_t>& words);

// RefreshStatus and the eleven answers taken from regs (by register number).
void checked_round(FuzzBench& bench, const uint16_t (&regs)[100]);

// 801 with room for the whole view; the text reads back as the view, which
// is returned (the device's own).
const Json::Value& checked_view_text(FuzzBench& bench);

// 803 with room for an address; the address is the device's view.
void checked_view_pointer(FuzzBench& bench);

// Get_Value throws std::out_of_range with one of its three messages.
void checked_get_value(const FuzzBench& bench, unsigned int index, const std::string& name);

enum class CacheForm { kBytes, kString, kNullBytes };
// A blob of the wrong length (or a null one) changes nothing; a record is
// restored byte for byte up to its stamp.
bool checked_load_from_cache(FuzzBench& bench, const std::vector<unsigned char>& blob, CacheForm form);

// InitSetting with any JSON value: no exception, and of the record only the
// device id changes.
void checked_settings(FuzzBench& bench, const Json::Value& settings);

// Settings that select a reporting mode 0 to 3 (with a threshold mapping,
// read in mode 3).
const Json::Value& mode_settings(int mode);

// A view is null or an object of the 55 members.
void check_view(const Json::Value& view);
