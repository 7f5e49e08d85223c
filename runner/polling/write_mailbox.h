// Register writes that reach a meter from outside the poll loop (a Modbus TCP
// client's, forwarded by the gateway). Each line has one mailbox; the line's
// polling thread carries its writes out between the meters' rounds and while
// it waits for the next sweep, so the line keeps its one master and a meter's
// device is driven from one thread only. Posting never waits for the line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/bus/rtu_line.h"
#include "runner/core/clocks.h"
#include "runner/core/meter_identity.h"
#include "runner/meter/meter.h"
#include "runner/meter/write_request.h"

namespace runner {

struct PostedWrite {
  std::size_t meter = 0;  // its MeterIdentity::index
  WriteRequest write;
  // A write not begun by then is not begun: whoever asked has given up.
  MonoClock::time_point deadline{};
  // Who asked, for the log line: "a Modbus TCP client".
  std::string origin;
  // Called once with Meter::write's outcome, or with a default WriteOutcome
  // (result -1, no line error) when the write was not carried out: on the
  // line's polling thread, or on the poster's when polling has ended.
  std::function<void(const WriteOutcome&)> done;
};

class WriteMailbox {
 public:
  // Any thread. Once the mailbox is closed the write is answered at once as
  // not carried out.
  void post(PostedWrite write);
  // The line's thread: the writes posted so far, oldest first.
  std::vector<PostedWrite> take();
  // The line's thread: waits until `until`, or less when a write is posted.
  void wait_until(MonoClock::time_point until);
  // Polling has ended: writes waiting now or posted later are answered as
  // not carried out.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<PostedWrite> writes_;
  bool closed_ = false;
};

// One mailbox per line, made with the meters before any line is opened.
class WriteMailboxes {
 public:
  explicit WriteMailboxes(const std::vector<MeterIdentity>& meters);

  // To the mailbox of the meter's line; a meter index it was not made with
  // is answered at once as not carried out.
  void post(PostedWrite write);
  // The line's mailbox; null for a line without meters.
  WriteMailbox* of_line(const std::string& line);

 private:
  std::vector<std::string> line_of_meter_;
  std::map<std::string, std::unique_ptr<WriteMailbox>> by_line_;
};

// On the line's polling thread: carries out every write waiting in
// `mailbox` (may be null) on the meter it is for, each reported on `err`.
void carry_out_writes(WriteMailbox* mailbox, std::vector<std::unique_ptr<Meter>>& meters, RtuLine& rtu,
                      std::ostream& err);

}  // namespace runner
