// The ways a request can fail on the line, told apart by libmodbus's errno,
// and their counts per meter.
#pragma once

#include <array>
#include <cstddef>
#include <string>


namespace runner {

class JsonOut;

enum class LineError {
  kNone,
  kNoReply,     // ETIMEDOUT with nothing received, or the request could not be sent
  kBadCrc,      // EMBBADCRC
  kWrongSlave,  // EMBBADSLAVE: a reply from another slave id
  kException,   // EMBXILFUN .. EMBXGTAR, EMBUNKEXC: the meter answered with an exception
  kTruncated,   // EMBBADDATA, EMBBADEXC, EMBMDATA, or a frame cut short by the timeout
  // A write's echo that names another register (or, for 16, another count)
  // than was written, or whose value differs from it (the device's check).
  kEchoMismatch,
};

// The kinds other than kNone.
constexpr std::size_t kLineErrorKinds = 6;

// Short name for counts ("no-reply") and words for messages ("no reply").
const char* error_key(LineError error);
const char* error_words(LineError error);

// `errnum` as libmodbus sets it; `bytes_arrived` tells a frame cut short
// (ETIMEDOUT after some bytes) from silence.
LineError classify(int errnum, bool bytes_arrived);

class ErrorCounts {
 public:
  void count(LineError error);
  int of(LineError error) const;
  int total() const;
  // "no-reply 1, crc 0, wrong-slave 0, exception 0, truncated 0, echo-mismatch 0"
  std::string summary() const;
  // The same as a JSON object: {"no-reply":1,"crc":0,...}.
  void write_json(JsonOut& json) const;

 private:
  std::array<int, kLineErrorKinds> counts_{};
};

}  // namespace runner
