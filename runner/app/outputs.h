// Where the rounds go: every output the options ask for, composed once. The
// poll loop hands each round to fan_out(); outputs that must not see a round
// before it is stored (the console, MQTT) sit behind the store when there is
// one. A new output is its folder's make_*_output and one line here.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "runner/app/runner.h"
#include "runner/config/options.h"
#include "runner/outputs/console/console_output.h"
#include "runner/outputs/mqtt/mqtt_sink.h"
#include "runner/polling/output_context.h"
#include "runner/polling/round_stage.h"
#include "runner/polling/sink.h"

namespace runner {

class Outputs {
 public:
  // Opens each output; throws RunnerError (a store or an address that
  // cannot be used, a broker URL that is no URL).
  Outputs(const Options& options, const std::vector<MeterIdentity>& meters, SharedStream& err, const RunnerIo& io);
  ~Outputs();

  // Where the poll loops hand each round: its stages, then every output.
  RoundPipeline& pipeline() { return pipeline_; }
  ConsolePrinter& console() { return console_->printer(); }
  // Where outputs post writes for the meters; the poll loops carry them out.
  WriteMailboxes& writes() { return writes_; }

  // Everything handed over is dealt with (stored, printed, published);
  // each output says its counts.
  void finish();
  // After finish(): what the outputs fell short of (rounds MQTT never got
  // to the broker), for exit status 1.
  void add_shortfalls(std::vector<std::string>* shortfalls);

 private:
  // Keeps `stage` and adds it to the pipeline (none when null).
  void add_stage(std::unique_ptr<RoundStage> stage) {
    if (!stage) return;
    pipeline_.add_stage(*stage);
    stages_.push_back(std::move(stage));
  }

  // Keeps `sink` and adds it to `to`; returns it.
  template <typename T>
  T* add(FanOut& to, std::unique_ptr<T> sink) {
    if (!sink) return nullptr;
    T* kept = sink.get();
    to.add(*kept);
    owned_.push_back(std::move(sink));
    return kept;
  }

  MetricSources metrics_;
  WriteMailboxes writes_;
  OutputContext context_;
  FanOut fan_out_;
  RoundPipeline pipeline_{fan_out_};
  std::vector<std::unique_ptr<RoundStage>> stages_;
  std::vector<std::unique_ptr<Sink>> owned_;
  ConsoleOutput* console_ = nullptr;
  mqtt::MqttSink* mqtt_ = nullptr;
  bool finished_ = false;
};

}  // namespace runner
