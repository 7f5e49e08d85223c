// The runner's own lines on standard error: each starts with the time to the
// microsecond and "adw300-host: ". Under systemd's journal, which stamps
// every line itself, a line starts instead with its priority ("<4>" for a
// warning, as sd-daemon(3) prefixes are read) and no time of its own.
#pragma once

#include <iosfwd>

namespace runner {

enum class LogLevel { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// Starts one of the runner's lines; returns `err` for the rest of the line.
std::ostream& note(std::ostream& err, LogLevel level = LogLevel::kNotice);

// Lines less urgent than `level` are dropped (-q: warnings and errors only).
// Everything is written unless set.
void set_log_threshold(LogLevel level);

// The lines' style for the whole process: journal (priority prefixes, no
// time) or plain (time stamps). Plain unless set.
void use_journal_style(bool journal);
bool journal_style();

// Whether standard error is the journal's stream for this process
// (systemd sets JOURNAL_STREAM to its device and inode).
bool stderr_is_journal();

}  // namespace runner
