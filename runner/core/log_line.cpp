/*
 * Process-wide logging state, the threshold and the journal style, lives in atomics so any thread
 * may set or read it; note writes a line's prefix or, for a dropped level, returns a per-thread
 * stream that discards everything.
 */
#include "runner/core/log_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "runner/core/clocks.h"
#include "runner/core/time_text.h"

namespace runner {

namespace {

std::atomic<bool> g_journal{false};
std::atomic<int> g_threshold{static_cast<int>(LogLevel::kInfo)};

// Where a dropped line goes: a stream without a buffer writes nothing. One
// per thread, since writing sets its state.
std::ostream& nowhere() {
  thread_local std::ostream stream(nullptr);
  return stream;
}

}  // namespace

void set_log_threshold(LogLevel level) {
  g_threshold = static_cast<int>(level);
}

void use_journal_style(bool journal) {
  g_journal = journal;
}

bool journal_style() {
  return g_journal;
}

bool stderr_is_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  // Standard error is taken as the journal only if the device and inode named in JOURNAL_STREAM
  // are its own.
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

std::ostream& note(std::ostream& err, LogLevel level) {
  // Higher numbers are less urgent: with the threshold at kWarning (4), a kNotice (5) line is
  // dropped.
  if (static_cast<int>(level) > g_threshold) return nowhere();
  if (g_journal) return err << '<' << static_cast<int>(level) << ">adw300-host: ";
  return err << iso_time(WallClock::now(), 6) << " adw300-host: ";
}

}  // namespace runner
