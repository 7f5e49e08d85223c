/*
 * Runs adw300-host for the end-to-end tests in one of two ways. The first is runner::run_host in
 * this process, with the built plug-in's path put before the test's arguments. The second is a
 * spawned program whose output is collected. Child starts the program with posix_spawn, prefixed
 * by the target emulator's words when the build sets any, and pipes its standard output and error
 * back. pump polls both pipes under a 60-second guard, read_line hands out standard output line by
 * line from what pump gathered, and wait drains both pipes before reaping the exit status. TempDir
 * gives a test a directory that is removed with its contents.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "runner/app/runner.h"

// posix_spawn hands this environment on to the child unchanged.
extern char** environ;

namespace e2e {

const char* const kPluginPath = ADW300_PLUGIN_PATH;
const char* const kNoEntryPluginPath = ADW300_NO_ENTRY_PLUGIN_PATH;
const char* const kHostPath = ADW300_HOST_PATH;
const char* const kSimPath = ADW300_SIM_PATH;

namespace {

// How long a read waits for a program before the test gives up on it.
constexpr int kGuardMs = 60000;

std::vector<std::string> emulator_words() {
  // The macro is split on whitespace; an empty macro gives no prefix, so argv[0] is then the
  // command's own first word.
  std::istringstream words(ADW300_TARGET_EMULATOR);
  std::vector<std::string> result;
  for (std::string word; words >> word;) result.push_back(word);
  return result;
}

}  // namespace

RunResult run_runner(const std::vector<std::string>& args) {
  std::vector<std::string> full{"--plugin", kPluginPath};
  full.insert(full.end(), args.begin(), args.end());
  std::ostringstream out, err;
  RunResult result;
  // Output goes to string streams instead of the terminal, so tests compare it as text and no
  // progress display is drawn.
  result.status = runner::run_host(full, {out, err, nullptr});
  result.out = out.str();
  result.err = err.str();
  return result;
}

std::vector<Json::Value> view_lines(const std::string& out) {
  std::vector<Json::Value> views;
  for (const Json::Value& line : json_lines(out)) {
    if (line.isMember("view")) views.push_back(line);
  }
  return views;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X's in the buffer in
  // place and creates the directory for its owner only.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/adw300-e2e-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a directory that cannot be removed
  // is simply left behind.
  std::filesystem::remove_all(path_, ignored);
}

Child::Child(const std::vector<std::string>& command, const std::string& cwd, const std::string& err_file) {
  int out[2], err[2];
  // Close-on-exec keeps these pipe ends out of the program; the dup2 copies onto 1 and 2 do not
  // carry the flag, so only those reach it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (err_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  } else {
    // Standard error is appended to the file; the err pipe is still made here but its read end is
    // closed below.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> words = emulator_words();
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  // argv points into the strings of words, which therefore must outlive the posix_spawn call.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0], whether the emulator or the program, must be a
  // path.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends so that a read sees end of file once the child has exited.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (!err_file.empty()) {
    close(err_fd_);
    err_fd_ = -1;
  }
  if (spawned != 0) {
    // With pid_ at -1 the destructor neither kills nor waits for a child.
    pid_ = -1;
    throw std::runtime_error("cannot start " + words[0]);
  }
}

Child::~Child() {
  if (pid_ > 0) {
    // A child still running when its Child goes away is killed and reaped, so no process is left
    // over.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool Child::pump() {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  const int open = (out_fd_ >= 0) + (err_fd_ >= 0);
  if (open == 0) return false;
  // poll ignores a negative descriptor, so a stream already closed is skipped; no event on either
  // within the guard throws instead of hanging the test.
  if (poll(fds, 2, kGuardMs) <= 0) throw std::runtime_error("program gave no output within the guard time");
  char buffer[4096];
  int* fd_of[2] = {&out_fd_, &err_fd_};
  std::string* text_of[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    // POLLHUP and POLLERR are taken too, so end of file or an error shows up as a read of 0 or
    // less, which closes that stream.
    if (*fd_of[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(*fd_of[i], buffer, sizeof buffer);
    if (n > 0) {
      text_of[i]->append(buffer, static_cast<std::size_t>(n));
    } else {
      close(*fd_of[i]);
      *fd_of[i] = -1;
    }
  }
  return true;
}

std::string Child::read_line() {
  for (;;) {
    // out_read_ marks how much of out_ has been handed out; out_ itself keeps everything, and wait
    // returns all of it.
    const std::size_t end = out_.find('\n', out_read_);
    if (end != std::string::npos) {
      std::string line = out_.substr(out_read_, end - out_read_);
      out_read_ = end + 1;
      return line;
    }
    // When standard output ends, a last piece without a newline is not returned.
    if (out_fd_ < 0 || !pump()) return "";
  }
}

void Child::send_signal(int signal) {
  kill(pid_, signal);
}

RunResult Child::wait() {
  // Draining both streams before waitpid keeps a child blocked on a full pipe from never exiting.
  while (pump()) {
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  RunResult result;
  // A death by signal is reported as 128 plus the signal number, as shells do, so SIGKILL gives
  // 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = out_;
  result.err = err_;
  return result;
}

RunResult run_program(const std::vector<std::string>& command, const std::string& cwd) {
  // The temporary Child's destructor closes whatever descriptors are left once wait has returned.
  return Child(command, cwd).wait();
}

}  // namespace e2e
