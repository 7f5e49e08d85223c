/*
 * Appends each record the device hands over to a history file opened in append mode, flushing
 * after every record and counting the records written in full.
 */
#include "runner/history.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "runner/runner_error.h"

namespace runner {

HistoryFile::HistoryFile(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "ab")) {
  if (!file_) throw RunnerError("cannot open history file " + path + ": " + std::strerror(errno));
}

void HistoryFile::on_save_history(const unsigned char* bytes, unsigned int len) {
  const bool ok = std::fwrite(bytes, 1, len, file_.get()) == len && std::fflush(file_.get()) == 0;
  // A short write or a failed flush counts as a failure; only the first one is reported, and later
  // ones pass silently.
  if (ok) {
    ++records_;
  } else if (!failed_) {
    // Said once: polling goes on without history.
    failed_ = true;
    std::cerr << "adw300-host: cannot write history file " << path_ << ": " << std::strerror(errno) << std::endl;
  }
}

}  // namespace runner
