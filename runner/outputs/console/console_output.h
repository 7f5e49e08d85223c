// The console as an output: the printer behind a queue of its own, so a slow
// reader of standard output (a pipe into a pager) never holds up polling.
#pragma once

#include <memory>

#include "runner/core/line_stream.h"
#include "runner/outputs/console/printer.h"
#include "runner/polling/output_context.h"
#include "runner/polling/sink.h"

namespace runner {

class ConsoleOutput : public Sink {
 public:
  ConsoleOutput(const ConsoleOptions& options, const OutputContext& context);

  void on_round(const RoundEventPtr& event) override { queue_.on_round(event); }
  // Prints what is queued.
  void finish() override { queue_.finish(); }

  // For what is printed outside the rounds: the writes before polling and
  // the summary after.
  ConsolePrinter& printer() { return printer_; }

 private:
  LineStream err_;
  ConsolePrinter printer_;
  QueuedSink queue_;
};

}  // namespace runner
