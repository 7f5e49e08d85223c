// --history FILE: every record the device hands to SaveDeviceHistory is
// appended to the file as it comes (177 bytes each, written through per
// record), so `adw300-host decode FILE` can read the file back at any time.
// The file only ever grows by whole records: a record that cannot be written
// whole (disk full, file size limit) is taken back, so the records after it
// stay aligned once writing succeeds again. Several lines' threads may save
// at once: one record is written at a time.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

#include "host/standin.h"
#include "line/unique_fd.h"

namespace runner {

class HistoryFile : public HostObserver {
 public:
  // Opens the file for appending; throws RunnerError when it cannot.
  explicit HistoryFile(const std::string& path);

  void on_save_history(const unsigned char* bytes, unsigned int len) override;

  int records_written() const;
  int records_lost() const;

 private:
  mutable std::mutex mutex_;
  std::string path_;
  line::UniqueFd fd_;
  off_t end_ = 0;  // end of the last whole record
  int records_ = 0;
  int lost_ = 0;
  int lost_unreported_ = 0;  // lost since writing last failed
  bool torn_ = false;        // a torn record could not be taken back
};

}  // namespace runner
