// The text of a record's time stamp, "Y-M-D h:m:s": plain decimal numbers
// without padding, as the view shows it and `adw300-host decode` prints it.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/host_framework.h"

// Written with to_chars into a buffer of its own: the same text a
// default-formatted stream gives in the "C" locale, whatever locale the host
// runs with, and without the stream's heap (the view's rebuild copies it
// into its one string value).
class StampText {
 public:
  // The stamp is read by its bytes as the record lays them out (the year a
  // native 16-bit word, then one byte each for month, day, hour, minute and
  // second): the framework names no members of its type.
  explicit StampText(const HostTimeStamp& stamp) {
    unsigned char bytes[sizeof stamp];
    std::memcpy(bytes, &stamp, sizeof stamp);
    uint16_t year;
    std::memcpy(&year, bytes, sizeof year);
    const int parts[] = {year, bytes[2], bytes[3], bytes[4], bytes[5], bytes[6]};
    constexpr char kSeparators[] = {'-', '-', ' ', ':', ':'};
    char* end = text_;
    for (std::size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
      if (i > 0) *end++ = kSeparators[i - 1];
      end = std::to_chars(end, text_ + sizeof text_, parts[i]).ptr;
    }
    size_ = static_cast<std::size_t>(end - text_);
  }

  const char* begin() const { return text_; }
  const char* end() const { return text_ + size_; }
  std::string str() const { return {text_, size_}; }

 private:
  char text_[32];  // at most 5 + 5 x (1 + 3) = 25 characters
  std::size_t size_ = 0;
};
