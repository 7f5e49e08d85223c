// Where rounds go: every output is a Sink, and the poll loop hands each
// round to one fan-out of them. A sink is called on a polling thread (one
// per line, so several at once) and must not wait on anything slow; a sink
// that does (a disk, a pipe) sits behind a QueuedSink, which hands rounds to
// it on a thread of its own through a bounded queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runner/core/line_stream.h"
#include "runner/core/log_line.h"
#include "runner/polling/round_event.h"

namespace runner {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void on_round(const RoundEventPtr& event) = 0;
  // The end of the run: everything handed over so far is dealt with when it
  // returns. Called once, after the last round.
  virtual void finish() {}
  // Called by a QueuedSink's thread when its queue is empty: work the sink
  // does between rounds (the store's expiry). True: more is due at once.
  virtual bool idle() { return false; }
};

// Every sink hears every round, in the order added.
class FanOut : public Sink {
 public:
  void add(Sink& sink) { sinks_.push_back(&sink); }
  bool empty() const { return sinks_.empty(); }
  void on_round(const RoundEventPtr& event) override;
  void finish() override;

 private:
  std::vector<Sink*> sinks_;
};

struct QueuePlan {
  std::string name;           // for messages: "store runs.sqlite", "standard output"
  std::size_t bound = 256;    // rounds waiting before new ones are dropped
  double idle_every_s = 0;    // how often idle() runs while nothing comes; 0: never
};

// A slow sink on a thread of its own. A round that finds the queue full is
// dropped: said once per stall on `err` and counted; the stall's end is said
// with the number dropped.
class QueuedSink : public Sink {
 public:
  QueuedSink(Sink& inner, QueuePlan plan, SharedStream& err);
  // Owning the sink it feeds.
  QueuedSink(std::unique_ptr<Sink> inner, QueuePlan plan, SharedStream& err);
  ~QueuedSink() override;
  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  void on_round(const RoundEventPtr& event) override;
  // Hands on what is queued, then finishes the inner sink; idempotent.
  void finish() override;

  int64_t dropped() const;

 private:
  void run();
  void say(LogLevel level, const std::string& text);

  std::unique_ptr<Sink> owned_;
  Sink& inner_;
  const QueuePlan plan_;
  SharedStream& err_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<RoundEventPtr> queue_;
  bool finishing_ = false;
  bool finished_ = false;
  int64_t dropped_ = 0;
  int64_t dropped_in_stall_ = 0;
  std::thread thread_;
};

}  // namespace runner
