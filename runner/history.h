// --history FILE: every record the device hands to SaveDeviceHistory is
// appended to the file as it comes (177 bytes each, flushed per record), so
// `adw300-host decode FILE` can read the file back at any time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/standin.h"

namespace runner {

class HistoryFile : public HostObserver {
 public:
  // Opens the file for appending; throws RunnerError when it cannot.
  explicit HistoryFile(const std::string& path);

  void on_save_history(const unsigned char* bytes, unsigned int len) override;

  int records_written() const { return records_; }

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::string path_;
  std::unique_ptr<std::FILE, Close> file_;
  int records_ = 0;
  bool failed_ = false;
};

}  // namespace runner
