/*
 * Builds the runner's stages and outputs for the configured meters and tears them down once.
 * Energy counting comes first, then alarms when switched on. The console and MQTT hang off the
 * store's after-commit fan-out when a store exists, else off the main fan-out, which also carries
 * the store, history, HTTP and Modbus TCP outputs.
 */
#include "runner/app/outputs.h"

#include "runner/config/alarm_config.h"
#include "runner/outputs/history/history_output.h"
#include "runner/outputs/http/http_output.h"
#include "runner/outputs/modbus_tcp/modbus_tcp_output.h"
#include "runner/outputs/mqtt/mqtt_sink.h"
#include "runner/stages/alarm_stage.h"
#include "runner/stages/energy_stage.h"
#include "runner/store/store_output.h"

namespace runner {

Outputs::Outputs(const Options& options, const std::vector<MeterIdentity>& meters, SharedStream& err,
                 const RunnerIo& io)
    : writes_(meters), context_{meters, options.poll.interval_s, io.out, err, metrics_, writes_} {
  // Counters are guarded before any output or alarm reads them.
  add_stage(std::make_unique<EnergyStage>(meters.size(), options.energy, err));
  if (options.alarms.on) add_stage(std::make_unique<AlarmStage>(alarm_settings_of(options, meters)));
  // The store first: the console and MQTT hear of a round once it is in it,
  // and MQTT's outbox is its table.
  std::unique_ptr<StoreOutput> store = make_store_output(options.store.path, options.store.keep_days, context_);
  FanOut& stored = store ? store->after_commit() : fan_out_;
  console_ = add(stored, std::make_unique<ConsoleOutput>(options.console, context_));
  mqtt_ = add(stored, mqtt::make_mqtt_output(options.mqtt, options.store.path, context_));
  // The store starts only once the MQTT output exists, since its table is MQTT's outbox; it joins
  // the fan-out last, after which the local pointer is empty and must not be used.
  if (store) store->start(mqtt_);
  add(fan_out_, std::move(store));
  add(fan_out_, make_history_output(options.history_path, context_));
  add(fan_out_, make_http_output(options.listen, context_));
  add(fan_out_, modbus_tcp::make_modbus_tcp_output(options.modbus_tcp, context_));
}

Outputs::~Outputs() {
  finish();
}

void Outputs::finish() {
  // The flag lets an explicit finish and the destructor both call this while the fan-out is
  // finished only once.
  if (finished_) return;
  finished_ = true;
  fan_out_.finish();
}

void Outputs::add_shortfalls(std::vector<std::string>* shortfalls) {
  // Only MQTT can report a shortfall here; an empty text adds nothing.
  if (!mqtt_) return;
  std::string shortfall = mqtt_->shortfall();
  if (!shortfall.empty()) shortfalls->push_back(std::move(shortfall));
}

}  // namespace runner
