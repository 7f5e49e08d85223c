#include "runner/outputs/modbus_tcp/write_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace runner::modbus_tcp {

WriteMailbox::WriteMailbox() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!fd_.valid()) throw ServerError(std::string("Modbus TCP: eventfd: ") + std::strerror(errno));
}

void WriteMailbox::post(uint64_t ticket, const WriteOutcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  letters_.emplace_back(ticket, outcome);
  signal();
}

void WriteMailbox::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  signal();
}

std::vector<WriteMailbox::Letter> WriteMailbox::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t count = 0;
  // Clears the counter; nothing to read (EAGAIN) is fine.
  [[maybe_unused]] const ssize_t n = read(fd_.get(), &count, sizeof count);
  std::vector<Letter> letters;
  letters.swap(letters_);
  return letters;
}

void WriteMailbox::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  letters_.clear();
}

void WriteMailbox::signal() {
  const uint64_t one = 1;
  // Fails only when the counter is about to overflow: it is readable then anyway.
  [[maybe_unused]] const ssize_t n = write(fd_.get(), &one, sizeof one);
}

}  // namespace runner::modbus_tcp
