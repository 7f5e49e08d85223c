/*
 * Runs a private mosquitto broker for MQTT tests on loopback ports. The constructor picks a free
 * port and writes mosquitto.conf into the given directory: a plain listener, an optional TLS
 * listener, persistence, and either anonymous access or a password file made with
 * mosquitto_passwd. start spawns the broker with its output appended to mosquitto.log and polls
 * until it accepts TCP connections. stop sends SIGTERM and reaps the process, and the destructor
 * uses SIGKILL if the broker is still running. A pid_ above zero marks a running broker, so
 * repeated start or stop calls do nothing.
 */
#include "tests/support/mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace mqtt_test {

namespace {

// How long a broker may take to accept connections or to exit.
constexpr auto kGuard = std::chrono::seconds(20);
constexpr auto kPollStep = std::chrono::milliseconds(10);

// A refused connection means the broker is not listening yet. The probe socket is closed whether
// or not the connection succeeded.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// stdout is opened on the log file in append mode and stderr is duplicated onto it, so both
// streams, and every restart, collect in one file. The argument words are copied because
// posix_spawn takes non-const char pointers. argv[0] is used as the path with no PATH search, and
// a failed spawn throws.
pid_t spawn(const std::vector<std::string>& command, const std::string& log_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + command[0]);
  return pid;
}

// Blocks until the child exits and returns the raw status for the WIFEXITED and WEXITSTATUS
// checks.
int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

// address{} leaves the port at zero, so bind lets the kernel pick a free port, which getsockname
// reads back. The socket is closed before returning so that the broker can bind that port itself.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

MosquittoBroker::MosquittoBroker(std::string dir, BrokerConfig config, const TlsListener& tls)
    : dir_(std::move(dir)), config_(std::move(config)), port_(free_loopback_port()) {
  std::ofstream conf(dir_ + "/mosquitto.conf");
  conf << "listener " << port_ << " 127.0.0.1\n";
  if (!tls.cert_file.empty()) {
    // The plain port's socket is already closed, so the kernel may hand out the same number again.
    // The loop repeats until the two listeners differ.
    do {
      tls_port_ = free_loopback_port();
    } while (tls_port_ == port_);
    conf << "listener " << tls_port_ << " 127.0.0.1\n"
         << "certfile " << tls.cert_file << "\n"
         << "keyfile " << tls.key_file << "\n";
  }
  // Run as root (CI), mosquitto would switch to its own user, who cannot
  // read this directory.
  if (::geteuid() == 0) conf << "user root\n";
  if (config_.persistence) {
    conf << "persistence true\n"
         << "persistence_location " << dir_ << "/\n";
  }
  if (config_.user.empty()) {
    conf << "allow_anonymous true\n";
  } else {
    conf << "allow_anonymous false\n"
         << "password_file " << dir_ << "/passwords\n";
    // -b takes the password on the command line and -c creates the file anew. A nonzero exit makes
    // the constructor throw before any broker is started.
    const std::string passwd = MOSQUITTO_PASSWD_PATH;
    const pid_t pid = spawn({passwd, "-b", "-c", dir_ + "/passwords", config_.user, config_.password}, dir_ + "/passwd.log");
    const int status = wait_exit(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("mosquitto_passwd failed");
  }
}

MosquittoBroker::~MosquittoBroker() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_exit(pid_);
  }
}

void MosquittoBroker::start() {
  if (pid_ > 0) return;
  pid_ = spawn({MOSQUITTO_BROKER_PATH, "-c", dir_ + "/mosquitto.conf"}, dir_ + "/mosquitto.log");
  const auto give_up = std::chrono::steady_clock::now() + kGuard;
  while (!accepts_connections(port_)) {
    int status = 0;
    // WNOHANG checks without blocking whether the broker has already exited, for example on a bad
    // configuration. The check also reaps the process, and clearing pid_ keeps the destructor from
    // signalling a pid that no longer exists.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mosquitto exited at start:\n" + log());
    }
    // After kGuard (20 s) this throws with pid_ still set, so the destructor kills the stuck
    // broker.
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("mosquitto does not listen:\n" + log());
    std::this_thread::sleep_for(kPollStep);
  }
}

// Waits until the broker has exited and clears pid_, so a later start spawns it again with the
// same configuration and port.
void MosquittoBroker::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  wait_exit(pid_);
  pid_ = -1;
}

// Returns the whole log file, or an empty string if the broker never wrote one.
std::string MosquittoBroker::log() const {
  std::ifstream in(dir_ + "/mosquitto.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace mqtt_test
