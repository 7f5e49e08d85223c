/*
 * Keeps results apart from fd 1: the constructor saves a close-on-exec duplicate of standard
 * output at fd 3 or above, then points fd 1 at standard error; to_file can repoint it at an
 * appended log, and the destructor restores the duplicate. FdOStream writes to a descriptor
 * through a 4096-byte buffer flushed on sync, overflow and destruction.
 */
#include "runner/app/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

namespace runner {

namespace {

// Both the C++ and C buffers are emptied before each dup2, so text already written lands where fd
// 1 pointed when it was written.
void flush_standard_output() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

DiagnosticsRedirect::DiagnosticsRedirect() : results_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)) {
  if (!results_) throw std::system_error(errno, std::generic_category(), "dup standard output");
  flush_standard_output();
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
    throw std::system_error(errno, std::generic_category(), "redirect standard output");
}

DiagnosticsRedirect::~DiagnosticsRedirect() {
  flush_standard_output();
  ::dup2(results_.get(), STDOUT_FILENO);
}

std::string DiagnosticsRedirect::to_file(const std::string& path) {
  line::UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!log) return std::strerror(errno);
  flush_standard_output();
  if (::dup2(log.get(), STDOUT_FILENO) < 0) return std::strerror(errno);
  return {};
}

FdOStream::FdOStream(int fd) : std::ostream(nullptr), buf_(fd) {
  rdbuf(&buf_);
}

FdOStream::~FdOStream() {
  buf_.pubsync();
}

int FdOStream::Buf::sync() {
  const char* next = pbase();
  while (next < pptr()) {
    // A partial write advances `next` and loops; EINTR retries, and any other failure or zero-byte
    // write returns -1 with the buffer kept.
    const ssize_t n = ::write(fd_, next, static_cast<std::size_t>(pptr() - next));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    next += n;
  }
  setp(buffer_, buffer_ + sizeof buffer_);
  return 0;
}

FdOStream::int_type FdOStream::Buf::overflow(int_type ch) {
  if (sync() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

}  // namespace runner
