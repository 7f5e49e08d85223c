// --history FILE: the record of every completed round is appended to the
// file as it comes (177 bytes each, written through per record), so
// `adw300-host decode FILE` can read the file back at any time. The file only
// ever grows by whole records: a record that cannot be written whole (disk
// full, file size limit) is taken back, so the records after it stay aligned
// once writing succeeds again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>

#include "line/unique_fd.h"
#include "runner/polling/sink.h"

namespace runner {

class HistoryFile : public Sink {
 public:
  // Opens the file for appending; throws RunnerError when it cannot.
  // `err` is written from the thread that hands rounds over.
  HistoryFile(const std::string& path, std::ostream& err);

  void on_round(const RoundEventPtr& event) override;

  int records_written() const;
  int records_lost() const;

 private:
  void append(const unsigned char* bytes, std::size_t len);

  mutable std::mutex mutex_;
  std::string path_;
  std::ostream& err_;
  line::UniqueFd fd_;
  off_t end_ = 0;  // end of the last whole record
  int records_ = 0;
  int lost_ = 0;
  int lost_unreported_ = 0;  // lost since writing last failed
  bool torn_ = false;        // a torn record could not be taken back
};

}  // namespace runner
