/*
 * Runs outside client programs for the tests and turns their output into Reply values. run_program
 * starts a program with pipes on its stdin, stdout and stderr, has exchange feed it the input and
 * gather both outputs until it closes them, and then waits for it and keeps its exit status.
 * mbpoll_request builds an mbpoll command line for one ClientRequest and reads back an exception
 * message, a write confirmation or hex word lines. pymodbus_requests writes one line per request
 * to a Python client script and parses one reply line per request.
 */
#include "programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

// Passed to posix_spawn so the program inherits this process's environment.
extern char** environ;

namespace modbus_tcp_test {

namespace {

// Far beyond what any of these clients takes; only a hung one meets it.
constexpr std::chrono::seconds kProgramDeadline{60};

struct Pipe {
  int fds[2] = {-1, -1};
  // O_CLOEXEC keeps every pipe end out of the child, except the copies that dup2 places on
  // descriptors 0, 1 and 2.
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    // An end set to -1 is already closed, so each descriptor is closed at most once.
    close_read();
    close_write();
  }
  void close_read() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
};

// Writes the input and collects both outputs until the program closes them.
void exchange(Pipe& in, Pipe& out, Pipe& err, const std::string& input, ProgramRun* run, pid_t pid) {
  std::size_t written = 0;
  // With nothing to write, stdin is closed at once so the program sees end of file straight away.
  if (input.empty()) in.close_write();
  const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
  while (out.fds[0] >= 0 || err.fds[0] >= 0) {
    // An end already closed is -1, and poll ignores entries with a negative descriptor.
    std::vector<pollfd> fds = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}, {in.fds[1], POLLOUT, 0}};
    // A failed poll, for example one interrupted by a signal, is simply retried. The 100 ms
    // timeout lets the deadline be checked even while the program prints nothing.
    if (poll(fds.data(), fds.size(), 100) < 0) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "a client program ran past " << kProgramDeadline.count() << " s: killed";
      kill(pid, SIGKILL);
      return;
    }
    if (fds[2].revents & (POLLOUT | POLLERR)) {
      const ssize_t n = write(in.fds[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A write error, or the last byte written, closes stdin so that the program reads end of
      // file.
      if (n < 0 || written == input.size()) in.close_write();
    }
    for (int i = 0; i < 2; ++i) {
      Pipe& pipe = i == 0 ? out : err;
      // POLLHUP is handled too: read then returns 0 and the end is closed.
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(pipe.fds[0], buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run->out : run->err).append(buffer, static_cast<std::size_t>(n));
      } else {
        // Closing an end on end of file or on an error drops it from the loop's condition.
        pipe.close_read();
      }
    }
  }
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input) {
  ProgramRun run;
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  // The parent must close the child's ends. Its own copies of the stdout and stderr write ends
  // would otherwise keep exchange from ever reading end of file.
  in.close_read();
  out.close_write();
  err.close_write();
  exchange(in, out, err, input, &run, pid);
  int status = 0;
  // This also reaps a program that exchange killed at the deadline.
  waitpid(pid, &status, 0);
  // status is set only on a normal exit. A program killed by a signal leaves the default.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

Reply mbpoll_request(int port, const ClientRequest& request) {
  // -0: addresses as on the wire; -1: once; hex, so each word prints as it is.
  std::vector<std::string> argv = {
      MBPOLL_PATH, "-m", "tcp", "-p", std::to_string(port),           "-a", std::to_string(request.unit), "-0",
      "-1",        "-o", "5",   "-r", std::to_string(request.address)};
  const bool read =
      request.function == MODBUS_FC_READ_HOLDING_REGISTERS || request.function == MODBUS_FC_READ_INPUT_REGISTERS;
  // Type 3 reads input registers; type 4 is used for everything else, writes included.
  argv.insert(argv.end(), {"-t", request.function == MODBUS_FC_READ_INPUT_REGISTERS ? "3:hex" : "4:hex"});
  if (read) {
    argv.insert(argv.end(), {"-c", std::to_string(request.count)});
  }
  argv.push_back("127.0.0.1");
  for (uint16_t value : request.values) argv.push_back(std::to_string(value));
  const ProgramRun run = run_program(argv);

  // A failed request: "... failed: <libmodbus's text for the exception>".
  for (int code = 1; code < MODBUS_EXCEPTION_MAX; ++code) {
    if ((run.out + run.err).find(std::string("failed: ") + modbus_strerror(MODBUS_ENOBASE + code)) !=
        std::string::npos) {
      return Reply::of_exception(code);
    }
  }
  if (!read) {
    // mbpoll prints no echo: a write that did not fail was echoed as sent.
    if (run.status != 0 || run.out.find("Written") == std::string::npos) return {{}, 0, true};
    // The echo is rebuilt from the request: the address and value for a single write, or the
    // address and count for a multiple write. For example, three values written at 40 give {40,
    // 3}.
    return Reply::of_words({request.address, request.function == MODBUS_FC_WRITE_SINGLE_REGISTER
                                                 ? request.values.front()
                                                 : static_cast<uint16_t>(request.values.size())});
  }
  // Lines "[14]: \t0x1234".
  std::vector<uint16_t> words;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned address = 0, word = 0;
    // Lines that do not match the pattern are skipped. The line "[14]: \t0x1234" yields 0x1234.
    if (std::sscanf(line.c_str(), "[%u]: %x", &address, &word) == 2) words.push_back(static_cast<uint16_t>(word));
  }
  // Any number of words other than the count asked for makes the reply a failed one.
  if (words.size() != request.count) return {{}, 0, true};
  return Reply::of_words(words);
}

std::vector<Reply> pymodbus_requests(int port, const std::vector<ClientRequest>& requests) {
  std::ostringstream input;
  for (const ClientRequest& r : requests) {
    // The script reads one line per request: function, unit, address and count, then any values,
    // separated by spaces.
    input << r.function << ' ' << r.unit << ' ' << r.address << ' ' << r.count;
    for (uint16_t value : r.values) input << ' ' << value;
    input << '\n';
  }
  const ProgramRun run =
      run_program({PYTHON_PATH, PYMODBUS_CLIENT_PATH, "127.0.0.1", std::to_string(port)}, input.str());
  EXPECT_EQ(run.status, 0) << run.err;

  // One line per request: "words W...", "exception CODE" or "failed TEXT".
  std::vector<Reply> replies;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    Reply reply;
    if (kind == "words") {
      unsigned word = 0;
      while (fields >> word) reply.words.push_back(static_cast<uint16_t>(word));
    } else if (kind == "exception") {
      fields >> reply.exception;
    } else {
      // Any other first word, "failed" included, marks the reply as failed.
      reply.failed = true;
    }
    replies.push_back(reply);
  }
  // A missing line for a request shows up here, because replies are matched to requests only by
  // their order.
  EXPECT_EQ(replies.size(), requests.size()) << run.out << run.err;
  return replies;
}

}  // namespace modbus_tcp_test
