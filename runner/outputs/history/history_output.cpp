/*
 * Puts the history file behind a queue of its own, named after the path and holding up to 256
 * waiting rounds, so disk writes stay off polling. An empty path gives no output at all.
 */
#include "runner/outputs/history/history_output.h"

#include "runner/outputs/history/history_file.h"

namespace runner {

namespace {

// The file and the stream its thread reports on.
class HistoryOutput : public Sink {
 public:
  HistoryOutput(const std::string& path, const OutputContext& context)
      : err_(context.err), file_(path, err_), queue_(file_, {"history file " + path, 256, 0}, context.err) {}
  void on_round(const RoundEventPtr& event) override { queue_.on_round(event); }
  void finish() override { queue_.finish(); }

 private:
  // Declared before file_ and queue_, which are both built with it.
  LineStream err_;
  HistoryFile file_;
  QueuedSink queue_;
};

}  // namespace

std::unique_ptr<Sink> make_history_output(const std::string& path, const OutputContext& context) {
  if (path.empty()) return nullptr;
  return std::make_unique<HistoryOutput>(path, context);
}

}  // namespace runner
