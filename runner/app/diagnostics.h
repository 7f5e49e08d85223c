// Keeping the runner's standard output machine-readable. The plug-in writes
// its diagnostic lines ("rvSize is 0", "AcrelADW300::DeviceIoControl 801")
// to standard output, so the process's file descriptor 1 is pointed at
// standard error (or at the --log file), and the runner writes its results
// to a duplicate of the original standard output.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "line/unique_fd.h"

namespace runner {

class DiagnosticsRedirect {
 public:
  // Duplicates standard output for the results, then points fd 1 at
  // standard error. Throws std::system_error when the descriptors fail.
  DiagnosticsRedirect();
  // Puts the original standard output back on fd 1.
  ~DiagnosticsRedirect();
  DiagnosticsRedirect(const DiagnosticsRedirect&) = delete;
  DiagnosticsRedirect& operator=(const DiagnosticsRedirect&) = delete;

  int results_fd() const { return results_.get(); }

  // Points fd 1 at `path` (appending) instead; returns an error text or "".
  std::string to_file(const std::string& path);

 private:
  line::UniqueFd results_;
};

// An output stream over a file descriptor (not closed by the stream).
class FdOStream : public std::ostream {
 public:
  explicit FdOStream(int fd);
  ~FdOStream() override;

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    int sync() override;
    int_type overflow(int_type ch) override;

   private:
    int fd_;
    char buffer_[4096];
  };
  Buf buf_;
};

}  // namespace runner
