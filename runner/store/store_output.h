// --store FILE as an output: the store behind a queue of its own (its writer
// thread), and the sinks that hear each round once it is committed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runner/core/line_stream.h"
#include "runner/polling/output_context.h"
#include "runner/polling/sink.h"
#include "runner/store/store_sink.h"

namespace runner {

class StoreOutput : public Sink {
 public:
  // Opens (creates, migrates) the store; throws StoreError.
  StoreOutput(const std::string& path, std::optional<double> keep_days, const OutputContext& context);
  ~StoreOutput() override;

  // The sinks behind the store: add them before start().
  FanOut& after_commit() { return after_commit_; }
  // Starts the writer; `outbox` (may be null) gives the message stored with
  // each round.
  void start(OutboxSource* outbox);

  void on_round(const RoundEventPtr& event) override;
  // Stores (and hands on) what is queued, then says the counts.
  void finish() override;

 private:
  LineStream err_;
  SharedStream& shared_err_;
  std::unique_ptr<Store> store_;
  const std::string path_;
  StorePlan plan_;
  FanOut after_commit_;
  std::unique_ptr<StoreSink> sink_;
  std::unique_ptr<QueuedSink> queue_;
  bool finished_ = false;
};

// Null without a path.
std::unique_ptr<StoreOutput> make_store_output(const std::string& path, std::optional<double> keep_days,
                                               const OutputContext& context);

}  // namespace runner
