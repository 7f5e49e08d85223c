#include "runner/outputs/history/history_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"

namespace runner {

namespace {

// Writes all of `len` bytes unless the system refuses; returns how many went.
std::size_t write_all(int fd, const unsigned char* bytes, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd, bytes + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

HistoryFile::HistoryFile(const std::string& path, std::ostream& err)
    : path_(path), err_(err), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)) {
  if (!fd_) throw RunnerError("cannot open history file " + path + ": " + std::strerror(errno));
  end_ = ::lseek(fd_.get(), 0, SEEK_END);
}

int HistoryFile::records_written() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

int HistoryFile::records_lost() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

void HistoryFile::on_round(const RoundEventPtr& event) {
  if (event->completed && event->has_record) append(event->record.data(), event->record.size());
}

void HistoryFile::append(const unsigned char* bytes, std::size_t len) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (torn_) {
    ++lost_;
    return;
  }
  const std::size_t written = write_all(fd_.get(), bytes, len);
  if (written == len) {
    end_ += static_cast<off_t>(len);
    ++records_;
    if (lost_unreported_ > 0) {
      note(err_, LogLevel::kWarning) << "history file " << path_ << " written again; lost " << lost_unreported_
                << (lost_unreported_ == 1 ? " record" : " records") << std::endl;
      lost_unreported_ = 0;
    }
    return;
  }
  const int error = errno;
  // The part that went out would shift every later record: take it back.
  if (written > 0 && ::ftruncate(fd_.get(), end_) != 0) {
    // Cannot even take it back: the offset is lost for good, so stop here
    // rather than append records that no reader could align.
    note(err_, LogLevel::kWarning) << "history file " << path_ << " holds a torn record (" << std::strerror(errno)
              << "); no more records go to it" << std::endl;
    torn_ = true;
  }
  ++lost_;
  // Said once per outage: polling goes on, and so do the attempts.
  if (lost_unreported_++ == 0)
    note(err_, LogLevel::kError) << "cannot write history file " << path_ << ": " << std::strerror(error) << std::endl;
}

}  // namespace runner
