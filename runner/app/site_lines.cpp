/*
 * Builds the list of lines once, in the constructor: either the site file's lines, or lines made
 * from the single-line options. It gives every meter an identity in line-then-slave order before
 * anything is opened. open() later walks the same lines in the same order, so its running index
 * into identities_ matches each meter it creates. A simulated line is started wherever a line has
 * no port. The trace streams and traces are kept here because each line is handed only a pointer
 * to its trace.
 */
#include "runner/app/site_lines.h"

#include "runner/core/log_line.h"
#include "runner/meter/device_settings.h"
#include "sim/simulated_line.h"

namespace runner {

namespace {

std::vector<SiteLine> lines_to_poll(const Options& options) {
  if (!options.site_lines.empty()) return options.site_lines;
  const int count = options.line.port.empty() ? options.sim.lines : 1;
  std::vector<SiteLine> lines(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    SiteLine& line = lines[static_cast<std::size_t>(i)];
    line.name = count == 1 && !options.line_name.empty() ? options.line_name : "line" + std::to_string(i + 1);
    line.settings = options.line;
    line.slaves = options.slaves;
    line.meters = options.site_meters;
  }
  return lines;
}

std::string site_name(const SiteLine& line, int slave) {
  const auto meter = line.meters.find(slave);
  return meter == line.meters.end() ? std::string() : meter->second.name;
}

std::unique_ptr<sim::SimulatedLine> simulated_line(const Options& options, const SiteLine& line) {
  sim::SimConfig config;
  config.slaves = line.slaves;
  config.static_values = options.sim.static_values;
  config.faults = options.sim.faults;
  config.listen = line::serial_line(line.settings);
  if (options.sim.pace_ms) config.pace = line::PaceSettings{line::serial_line(line.settings), *options.sim.pace_ms};
  return std::make_unique<sim::SimulatedLine>(config);
}

// The settings of the meters that have none of their own in the site file.
Json::Value common_settings(const Options& options, std::ostream& err) {
  if (!options.settings_path.empty()) return load_settings(options.settings_path, err);
  if (options.common_settings) return *options.common_settings;
  return default_settings();
}

}  // namespace

SiteLines::SiteLines(const Options& options, SharedStream& err)
    : options_(options), err_(err), lines_(lines_to_poll(options)) {
  const bool several = lines_.size() > 1;
  for (const SiteLine& line : lines_) {
    for (int slave : line.slaves) {
      // The index field is identities_.size() taken before the push, so it equals the meter's
      // position; several marks a site of more than one line, and an empty port marks a meter on a
      // simulated line.
      identities_.push_back(
          {line.name, slave, site_name(line, slave), several, identities_.size(), line.settings.port.empty()});
    }
  }
}

std::vector<std::unique_ptr<PolledLine>> SiteLines::open(const Plugin& plugin, std::ostream& err) {
  const Json::Value settings = common_settings(options_, err);
  std::vector<std::unique_ptr<PolledLine>> lines;
  std::size_t index = 0;
  for (const SiteLine& site_line : lines_) {
    WireTrace* trace = nullptr;
    if (options_.trace) {
      // Each traced line writes through its own LineStream on the shared error stream, so lines
      // polled on different threads keep their trace lines whole.
      trace_streams_.push_back(std::make_unique<LineStream>(err_));
      traces_.push_back(std::make_unique<WireTrace>(*trace_streams_.back()));
      trace = traces_.back().get();
    }
    std::unique_ptr<sim::SimulatedLine> simulated;
    std::string simulated_path;
    if (site_line.settings.port.empty()) {
      simulated = simulated_line(options_, site_line);
      simulated_path = simulated->path();
    }
    lines.push_back(std::make_unique<PolledLine>(site_line.name, site_line.settings, std::move(simulated), trace));
    PolledLine& line = *lines.back();
    // Said once the line is open, so a line that cannot open is refused in one line.
    if (!simulated_path.empty()) {
      note(err, LogLevel::kWarning) << "line " << site_line.name << ": polling the built-in simulated meter on "
                                    << simulated_path << "; its values are simulated, no meter's" << std::endl;
    }
    if (site_line.interval_s) line.set_interval(*site_line.interval_s);
    if (site_line.skip_after) line.set_skip_after(*site_line.skip_after);
    // --settings wins over the site file's; a line's own come before the
    // site's common ones.
    const Json::Value& line_settings =
        options_.settings_path.empty() && site_line.common_settings ? *site_line.common_settings : settings;
    for (int slave : site_line.slaves) {
      line.meters().push_back(std::make_unique<Meter>(plugin.create_device(), identities_[index++]));
      const auto site = site_line.meters.find(slave);
      // A meter's own settings in the site file win over the line's. For example, slave 2 with
      // settings of its own uses them, while slave 3 without any falls back to line_settings.
      const bool own = site != site_line.meters.end() && site->second.settings;
      line.meters().back()->init(meter_settings(own ? *site->second.settings : line_settings, slave));
    }
  }
  return lines;
}

void SiteLines::flush_traces() {
  for (auto& trace : trace_streams_) trace->flush();
}

}  // namespace runner
