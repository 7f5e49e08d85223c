// Where forwarded writes' outcomes come back to the server's thread: any
// thread posts, the server's poll() wakes on the descriptor and takes them.
// Shared with the forwarder's callbacks, so a callback that runs after the
// server has stopped finds it closed and does nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "runner/outputs/modbus_tcp/listener.h"
#include "runner/outputs/modbus_tcp/write_forwarder.h"

namespace runner::modbus_tcp {

class WriteMailbox {
 public:
  using Letter = std::pair<uint64_t, WriteOutcome>;  // the write's ticket, its outcome

  // Throws ServerError when no eventfd can be had.
  WriteMailbox();

  // Readable when there is something to take (or wake() was called).
  int fd() const { return fd_.get(); }
  void post(uint64_t ticket, const WriteOutcome& outcome);
  void wake();
  std::vector<Letter> take();
  // Later posts are dropped.
  void close();

 private:
  void signal();

  std::mutex mutex_;
  Fd fd_;
  bool closed_ = false;
  std::vector<Letter> letters_;
};

}  // namespace runner::modbus_tcp
