#include "runner/app/outputs.h"

#include "runner/outputs/history/history_output.h"
#include "runner/outputs/http/http_output.h"
#include "runner/outputs/mqtt/mqtt_sink.h"
#include "runner/stages/energy_stage.h"
#include "runner/store/store_output.h"

namespace runner {

Outputs::Outputs(const Options& options, const std::vector<MeterIdentity>& meters, SharedStream& err,
                 const RunnerIo& io)
    : context_{meters, options.poll.interval_s, io.out, err, metrics_} {
  // The store first: the console and MQTT hear of a round once it is in it,
  // and MQTT's outbox is its table.
  std::unique_ptr<StoreOutput> store = make_store_output(options.store.path, options.store.keep_days, context_);
  FanOut& stored = store ? store->after_commit() : fan_out_;
  console_ = add(stored, std::make_unique<ConsoleOutput>(options.console, context_));
  mqtt::MqttSink* mqtt = add(stored, mqtt::make_mqtt_output(options.mqtt, options.store.path, context_));
  if (store) store->start(mqtt);
  add(fan_out_, std::move(store));
  add(fan_out_, make_history_output(options.history_path, context_));
  add(fan_out_, make_http_output(options.listen, context_));
  pipeline_.add_stage(*stages_.emplace_back(std::make_unique<EnergyStage>(meters.size(), options.energy, err)));
}

Outputs::~Outputs() {
  finish();
}

void Outputs::finish() {
  if (finished_) return;
  finished_ = true;
  fan_out_.finish();
}

}  // namespace runner
