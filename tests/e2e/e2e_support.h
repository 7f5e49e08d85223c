// Running the runner for the end-to-end tests: in this process (the runner
// library) or as the built programs, started under the target's emulator in
// a cross build.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/json.h"

namespace e2e {

// Paths of what the build made, set by tests/e2e/CMakeLists.txt.
extern const char* const kPluginPath;
extern const char* const kNoEntryPluginPath;
extern const char* const kHostPath;
extern const char* const kSimPath;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// adw300-host in this process, with the built plug-in.
RunResult run_runner(const std::vector<std::string>& args);

// Only the lines of completed rounds (those with a "view"): the runner also
// prints failed rounds and, at the end, a summary per meter.
std::vector<Json::Value> view_lines(const std::string& out);
std::string read_file(const std::string& path);

// A fresh directory, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A program of the build running with its standard output and error piped
// back. Reads give up after a guard time, so a hung program fails the test
// instead of stalling it.
class Child {
 public:
  // `cwd`: the directory to start in; empty: this one. `err_file`: standard
  // error appended to this file instead of piped back (RunResult::err empty).
  explicit Child(const std::vector<std::string>& command, const std::string& cwd = "",
                 const std::string& err_file = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output, without its newline ("" at its end).
  std::string read_line();
  void send_signal(int signal);
  // Reads both streams to their end and waits for the exit.
  RunResult wait();

 private:
  bool pump();  // reads what is there; false once both streams are closed
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::size_t out_read_ = 0;
};

RunResult run_program(const std::vector<std::string>& command, const std::string& cwd = "");

// A file size limit for this process while it lives; writing past it fails
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool active() const { return active_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int);
  bool active_ = false;
};

}  // namespace e2e
