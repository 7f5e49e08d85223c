// Lines from two threads to one stream (the polling thread's line errors and
// the store writer's messages to standard error): each thread writes through
// a LineStream of its own, which hands each flushed piece (std::endl) to the
// shared target whole, under the target's lock.
#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace runner {

class SharedStream {
 public:
  explicit SharedStream(std::ostream& target) : target_(target) {}
  void write(const std::string& text);

 private:
  std::ostream& target_;
  std::mutex mutex_;
};

class LineStream : public std::ostream {
 public:
  explicit LineStream(SharedStream& shared);
  ~LineStream() override;

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(SharedStream& shared) : shared_(shared) {}
    int sync() override;
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

   private:
    SharedStream& shared_;
    std::string pending_;
  };
  Buf buf_;
};

}  // namespace runner
