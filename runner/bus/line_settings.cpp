/*
 * Defines the bus-timing and RS-485 settings as tables for the command line and the site file.
 * Each entry pairs a flag and a key with a kind, a value name, help text, a check of the text and
 * a setter that stores the value. It also checks a set timeout against the least time the line's
 * longest reply needs.
 */
#include "runner/bus/line_settings.h"

#include "line/line_options.h"

namespace runner {

namespace {

// Narrows line::whole_value's result to int for the setters below.
int whole(const std::string& text) {
  return static_cast<int>(line::whole_value(text));
}

}  // namespace

std::string timeout_error(const LineSettings& settings, const line::ExchangeLimits& limits) {
  // With no timeout given, each request gets its own computed timeout, so there is nothing to
  // check.
  if (!settings.timeout_ms) return "";
  const int least_ms = line::min_reply_timeout_ms(line::serial_line(settings), limits);
  // Equal is enough: a timeout of exactly least_ms passes.
  if (*settings.timeout_ms >= least_ms) return "";
  // The framing is written as data bits, parity and stop bits run together with no separator, as
  // in the 8N1 of the header's example.
  return std::to_string(*settings.timeout_ms) + " ms is shorter than the longest reply takes at " +
         std::to_string(settings.baud) + " baud " + std::to_string(settings.data_bits) + settings.parity +
         std::to_string(settings.stop_bits) + "; give at least " + std::to_string(least_ms) + " ms";
}

const line::Setting<LineSettings> kBusSettings[2] = {
    {"--timeout-ms", "timeout_ms", line::SettingType::kWhole, "MS",
     "how long to wait for a reply (default: each request's wire time at the line's rate and framing, plus the "
     "meter's turnaround; at least the longest reply's wire time)",
     [](const std::string& t) { return line::whole_error(t, 1, kMaxTimeoutMs); },
     [](LineSettings& s, const std::string& t) { s.timeout_ms = whole(t); }},
    {"--settle-ms", "settle_ms", line::SettingType::kWhole, "MS",
     "wait this long after opening the port before the first request",
     [](const std::string& t) { return line::whole_error(t, 0, kMaxSettleMs); },
     [](LineSettings& s, const std::string& t) { s.settle_ms = whole(t); }},
};

const line::Setting<Rs485Settings> kRs485Settings[2] = {
    {"--rs485", "rts", line::SettingType::kText, "up|down",
     "RS-485 direction control by RTS: up (RTS high while sending) or down",
     [](const std::string& t) {
       // Only the exact words pass, since the setter below maps every text but up to down.
       return t == "up" || t == "down" ? std::string() : "'" + t + "' is not an RTS mode; give up or down";
     },
     [](Rs485Settings& s, const std::string& t) { s.rts_up = t == "up"; }},
    {"--rs485-delay-us", "delay_us", line::SettingType::kWhole, "US",
     "with --rs485: RTS switched this long before and after each request (default: one character)",
     [](const std::string& t) { return line::whole_error(t, 0, kMaxRtsDelayUs); },
     [](Rs485Settings& s, const std::string& t) { s.delay_us = whole(t); }},
};

}  // namespace runner
