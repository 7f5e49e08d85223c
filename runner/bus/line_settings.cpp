#include "runner/bus/line_settings.h"

#include "line/line_options.h"

namespace runner {

namespace {

int whole(const std::string& text) {
  return static_cast<int>(line::whole_value(text));
}

}  // namespace

const line::Setting<LineSettings> kBusSettings[2] = {
    {"--timeout-ms", "timeout_ms", line::SettingType::kWhole, "MS", "how long to wait for a reply",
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
       return t == "up" || t == "down" ? std::string() : "'" + t + "' is not an RTS mode; give up or down";
     },
     [](Rs485Settings& s, const std::string& t) { s.rts_up = t == "up"; }},
    {"--rs485-delay-us", "delay_us", line::SettingType::kWhole, "US",
     "with --rs485: RTS switched this long before and after each request (default: one character)",
     [](const std::string& t) { return line::whole_error(t, 0, kMaxRtsDelayUs); },
     [](Rs485Settings& s, const std::string& t) { s.delay_us = whole(t); }},
};

}  // namespace runner
