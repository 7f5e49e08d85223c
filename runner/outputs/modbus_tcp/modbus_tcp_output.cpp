/*
 * Builds a Sink that serves polled rounds over Modbus TCP. The constructor assigns unit ids, then
 * builds the register board, the optional write forwarder and the server, which listens at once.
 * on_round turns each served meter's completed round into words and publishes them on the board.
 * finish stops the server and keeps its last counters, and append_metrics reports the live or
 * final counters under the same mutex.
 */
#include "runner/outputs/modbus_tcp/modbus_tcp_output.h"

#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"
#include "runner/outputs/modbus_tcp/line_forwarder.h"
#include "runner/outputs/modbus_tcp/meter_units.h"
#include "runner/outputs/modbus_tcp/register_board.h"
#include "runner/outputs/modbus_tcp/round_registers.h"
#include "runner/outputs/modbus_tcp/server.h"
#include "runner/outputs/modbus_tcp/server_metrics.h"

namespace runner::modbus_tcp {

namespace {

// Converts the board's invalid_argument into the RunnerError this output throws.
std::unique_ptr<RegisterBoard> board_for(const MeterUnits& units) {
  try {
    return std::make_unique<RegisterBoard>(units.units);
  } catch (const std::invalid_argument& e) {
    // The site file's check lets no such unit through.
    throw RunnerError(std::string("Modbus TCP: ") + e.what());
  }
}

// Dereferences listen, which make_modbus_tcp_output has already checked is set.
ServerConfig server_config(const ModbusTcpOptions& options) {
  ServerConfig config;
  config.host = options.listen->host;
  config.port = options.listen->port;
  config.max_connections = options.max_connections;
  config.max_connections_per_address = options.max_per_address;
  return config;
}

void say(SharedStream& err, LogLevel level, const std::string& text) {
  std::ostringstream line;
  note(line, level) << "Modbus TCP: " << text << '\n';
  err.write(line.str());
}

class ModbusTcpOutput final : public Sink, public MetricSource {
 public:
  // Members are initialised in declaration order, so units_ exists before board_for reads it, and
  // the board exists before the server is handed it.
  ModbusTcpOutput(const ModbusTcpOptions& options, const OutputContext& context)
      : err_(context.err),
        units_(assign_units(context.meters, options.units)),
        board_(board_for(units_)),
        rounds_(context.meters.size(), context.interval_s) {
    if (options.forward_writes) forwarder_.emplace(context.writes, units_);
    try {
      server_.emplace(server_config(options), *board_, forwarder_ ? &*forwarder_ : nullptr);
    } catch (const ServerError& e) {
      throw RunnerError(e.what());
    }
    // With port 0, the logged address carries the port actually bound, as server_->port() reports
    // it.
    ListenAddress bound = *options.listen;
    bound.port = server_->port();
    say(err_, LogLevel::kNotice,
        "listening on " + bound.text() + " (writes " + (forwarder_ ? "forwarded to the meters" : "refused") + ")");
    if (!units_.unserved.empty()) {
      std::string unserved;
      for (const std::string& label : units_.unserved) unserved += (unserved.empty() ? "" : "; ") + label;
      // Logs a warning when no meter is served at all, and a notice when only some are left out.
      say(err_, units_.units.empty() ? LogLevel::kWarning : LogLevel::kNotice,
          "not served, without a \"unit\" in the site file: " + unserved);
    }
    context.metrics.add(*this);
  }

  void on_round(const RoundEventPtr& event) override {
    const std::size_t index = event->meter->index;
    // Meters without a unit id, or with an index past the assignment, publish nothing.
    if (index >= units_.unit_of_meter.size() || units_.unit_of_meter[index] == 0) return;
    if (std::shared_ptr<const UnitRegisters> registers = rounds_.of(*event)) {
      board_->publish(units_.unit_of_meter[index], std::move(registers));
    }
  }

  // Stops serving (the lines have stopped: nothing new would come) and says
  // what the server did.
  void finish() override {
    std::lock_guard<std::mutex> lock(server_mutex_);
    if (!server_) return;
    // Counters are copied before the server is destroyed; current connections are zeroed because
    // none remain once it is gone.
    final_counters_ = server_->counters();
    server_.reset();
    final_counters_.connections_current = 0;
    say(err_, LogLevel::kNotice, server_summary(final_counters_));
  }

  // Takes the same mutex as finish, so metrics never read a server that is being reset.
  void append_metrics(std::string* out, MonoClock::time_point) const override {
    std::lock_guard<std::mutex> lock(server_mutex_);
    append_server_metrics(server_ ? server_->counters() : final_counters_, out);
  }

 private:
  SharedStream& err_;
  const MeterUnits units_;
  const std::unique_ptr<RegisterBoard> board_;
  RoundRegisters rounds_;
  std::optional<LineForwarder> forwarder_;
  // The server goes first: it reads the board and calls the forwarder.
  mutable std::mutex server_mutex_;
  std::optional<Server> server_;
  ServerCounters final_counters_;
};

}  // namespace

std::unique_ptr<Sink> make_modbus_tcp_output(const ModbusTcpOptions& options, const OutputContext& context) {
  if (!options.listen) return nullptr;
  return std::make_unique<ModbusTcpOutput>(options, context);
}

}  // namespace runner::modbus_tcp
