/*
 * Sweeps every rate, parity and slave id, sending each slave a read of two holding registers and
 * counting what comes back. For each rate and parity pair it opens an RtuLine, with the timeout
 * given or one derived from the wire time at that rate, and then probes the slaves in order. A
 * reply or a Modbus exception counts as found and is printed by ScanPrinter as a JSON line or a
 * table row. Any other error except no reply counts as garbled. The totals line comes last.
 */
#include "runner/commands/scan.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "line/line_clock.h"
#include "line/rtu_frames.h"
#include "runner/bus/rtu_line.h"
#include "runner/core/clocks.h"
#include "runner/core/json_text.h"
#include "runner/core/runner_error.h"

namespace runner {

namespace {

// The probe: registers 14-15, the voltage and current transformer ratios.
constexpr int kProbeRegister = 14;
constexpr int kProbeCount = 2;

struct Counts {
  int probed = 0;
  int found = 0;
  // Every error other than no reply or a Modbus exception lands here.
  int garbled = 0;  // replies that could not be read: CRC, another slave, cut short
};

class ScanPrinter {
 public:
  ScanPrinter(std::ostream& out, bool table) : out_(out), table_(table) {}

  void header() {
    if (table_) out_ << "slave    baud  parity    PT    CT   reply" << std::endl;
  }

  void hit(int slave, const LineSettings& line, const LineReply& reply) {
    const double reply_ms = ms_to_microsecond(reply.reply_s);
    if (!table_) {
      std::string text;
      JsonOut json(&text);
      json.begin_object();
      json.key("baud").number(line.baud);
      // Keys are written alphabetically. A reply carries pt and ct from words 0 and 1; an
      // exception carries its detail instead of both.
      if (reply.ok()) {
        json.key("ct").number(int64_t{reply.words[1]});
      } else {
        json.key("exception").string(reply.detail);
      }
      json.key("parity").string(std::string(1, line.parity));
      if (reply.ok()) json.key("pt").number(int64_t{reply.words[0]});
      json.key("reply_ms").number(reply_ms);
      json.key("slave").number(slave);
      json.end_object();
      out_ << text << std::endl;
      return;
    }
    char row[160];
    if (reply.ok()) {
      // The widths match the header. An exception row puts its detail where PT and CT would be.
      std::snprintf(row, sizeof row, "%5d  %6d  %6c  %4u  %4u  %6.3f ms", slave, line.baud, line.parity, reply.words[0],
                    reply.words[1], reply_ms);
    } else {
      std::snprintf(row, sizeof row, "%5d  %6d  %6c  %s  %6.3f ms", slave, line.baud, line.parity,
                    reply.detail.c_str(), reply_ms);
    }
    out_ << row << std::endl;
  }

  void totals(const Counts& counts, double seconds) {
    if (!table_) {
      std::string text;
      JsonOut json(&text);
      json.begin_object().key("scan").begin_object();
      json.key("found").number(counts.found);
      json.key("garbled").number(counts.garbled);
      json.key("probed").number(counts.probed);
      // Seconds are rounded to one kMsPerS-th of a second before being written.
      json.key("seconds").number(std::round(seconds * kMsPerS) / kMsPerS);
      json.end_object().end_object();
      out_ << text << std::endl;
      return;
    }
    char text[160];
    std::snprintf(text, sizeof text, "probed %d in %.3f s: %d answered, %d garbled replies", counts.probed, seconds,
                  counts.found, counts.garbled);
    out_ << text << std::endl;
  }

 private:
  std::ostream& out_;
  bool table_;
};

// One line on a terminal, rewritten in place.
void show_progress(std::ostream& err, const Counts& counts, int total, double elapsed_s) {
  // Average time per probe so far times the probes left. For example, 20 s after 100 of 247 probes
  // gives 0.2 × 147 = 29.4, shown as 30 by ceil. Before the first probe the estimate is 0, which
  // avoids dividing by zero.
  const double left_s = counts.probed > 0 ? elapsed_s / counts.probed * (total - counts.probed) : 0;
  char text[128];
  std::snprintf(text, sizeof text, "\rscan: %d/%d probed, %d found, about %.0f s left  ", counts.probed, total,
                counts.found, std::ceil(left_s));
  err << text << std::flush;
}

}  // namespace

int default_scan_timeout_ms(const line::SerialLine& serial) {
  // Request bytes plus reply bytes times the character time, plus one frame silence, rounded up to
  // whole milliseconds, plus kScanTurnaroundMs.
  const double wire_s = static_cast<double>(line::request_bytes(MODBUS_FC_READ_HOLDING_REGISTERS, kProbeCount) +
                                            line::reply_bytes(MODBUS_FC_READ_HOLDING_REGISTERS, kProbeCount)) *
                            line::character_time_s(serial) +
                        line::frame_silence_s(serial);
  return static_cast<int>(std::ceil(wire_s * kMsPerS)) + kScanTurnaroundMs;
}

int run_scan(const ScanRequest& request, std::ostream& out, std::ostream& err, bool progress, WireTrace* trace,
             const std::atomic<bool>& stop) {
  // The product of the three list sizes, used only for the progress estimate.
  const int total = static_cast<int>(request.bauds.size() * request.parities.size() * request.slaves.size());
  ScanPrinter printer(out, request.table);
  printer.header();
  Counts counts;
  const auto start = MonoClock::now();
  ModbusRequest probe;
  probe.function = ModbusRequest::kReadHolding;
  probe.start = kProbeRegister;
  probe.count = kProbeCount;

  for (const int baud : request.bauds) {
    for (const char parity : request.parities) {
      LineSettings settings = request.line;
      settings.baud = baud;
      settings.parity = parity;
      // Computed for each rate, because the character time depends on the baud rate.
      settings.timeout_ms = request.timeout_ms.value_or(default_scan_timeout_ms(line::serial_line(settings)));
      // Nearly every probe goes to an address where nothing answers: a quiet
      // time after each would double the scan.
      RtuLine line(settings, trace, QuietAfterSilence::kSkip);
      for (const int slave : request.slaves) {
        // Once stop is set, each remaining slave loop breaks before its first probe, though a line
        // is still opened for each remaining rate and parity.
        if (stop) break;
        const LineReply reply = line.execute(slave, probe);
        ++counts.probed;
        if (reply.ok() || reply.error == LineError::kException) {
          ++counts.found;
          // Clears the progress line first, so a hit is not printed on top of it when both streams
          // share a terminal.
          if (progress) err << "\r\033[K" << std::flush;
          printer.hit(slave, settings, reply);
        } else if (reply.error != LineError::kNoReply) {
          ++counts.garbled;
        }
        if (progress) show_progress(err, counts, total, std::chrono::duration<double>(MonoClock::now() - start).count());
      }
    }
  }
  if (progress) err << "\r\033[K" << std::flush;
  printer.totals(counts, std::chrono::duration<double>(MonoClock::now() - start).count());
  // Nothing answered, including a scan stopped before any answer, gives kExitIncomplete.
  return counts.found > 0 ? kExitOk : kExitIncomplete;
}

}  // namespace runner
