// The byte scripts that the fuzz targets read (fuzz_input.h), in the one
// place that both the targets and the seed corpus writer take them from.
#pragma once

#include <cstdint>

namespace script {

// read_request: a selector byte for the code, then a shape byte.
constexpr int kRequestCodes[] = {206, 210, 310, 320, 801, 803};  // selectors 0-5
constexpr uint8_t kAnyCodeI32 = 6;                               // then an i32 code
constexpr uint8_t kAnyCodeU16 = 7;                               // then a u16 code
constexpr uint8_t kSelectors = 8;

// Shape byte: the input's form in bits 0-1, the output's in bits 2-3.
enum InShape : uint8_t {
  kInExact = 0,  // u16 length, the bytes; in_len is their length
  kInNull = 1,   // i32 in_len, no buffer
  kInLength = 2  // u16 length, the bytes, i32 in_len (folded to at most the length)
};
enum OutShape : uint8_t {
  kOutCapacity = 0,  // u16 capacity (up to 16 KiB)
  kOutNull = 1,      // i32 capacity, no buffer
  kOutNegative = 2,  // i32, made negative
  kOutSmall = 3      // u8 capacity, 0-8
};

// fuzz_sequence: one operation byte, then its arguments.
enum SequenceOp : uint8_t {
  kRefresh,      // RefreshStatus
  kReply,        // u8 word count, the u16 words
  kRound,        // u16 for each register 14-16 and 20-99
  kRequest,      // a read_request script
  kViewText,     // 801
  kViewPointer,  // 803
  kGetValue,     // i32 index, u8 length, the name
  kCache,        // u8 shape (< 128: a 177-byte record follows; else u16 length), the bytes
  kSettings,     // u8 reporting mode
  kEcho,         // the echo a pending write expects
  kClock,        // u8 seconds the clock moves on
  kOpCount
};

// fuzz_runner: the first byte picks the reader.
constexpr uint8_t kDecode = 0;
constexpr uint8_t kSettingsFile = 1;

}  // namespace script
