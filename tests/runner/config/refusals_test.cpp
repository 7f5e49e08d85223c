// Every way to ask the runner for something it must not do, one row each:
// the message that says why and the status (2 for a bad request, 1 for a
// request that finds nothing). Nothing is polled, printed or written then.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

struct Refusal {
  const char* what;
  std::vector<std::string> args;  // {SITE} is the site file, {STORE} a store of two lines' meters
  const char* site;               // the site file's text; null: none
  std::string message;            // a part of standard error
  int status;
};

// A store holding slave 1 on two lines (both named "feeder"? no: "a" and
// "b" without names) and a named meter "incomer" on line a.
std::string two_line_store(const e2e::TempDir& dir) {
  const std::string site = dir.file("store-site.json");
  std::ofstream(site) << R"({"lines": [{"name": "a", "simulated": true, "interval_s": 0,
                                        "meters": [{"slave": 1}, {"slave": 2, "name": "incomer"}]},
                                       {"name": "b", "simulated": true, "interval_s": 0, "meters": [{"slave": 1}]}]})";
  const std::string store = dir.file("two-lines.sqlite");
  const auto run = e2e::run_runner({"--config", site, "--rounds", "1", "--sim-static", "--store", store});
  EXPECT_EQ(run.status, 0) << run.err;
  return store;
}

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

TEST(Refusals, EachSaysWhyAndEndsWithItsStatus) {
  const Refusal refusals[] = {
      // Nothing simulated passes for a meter.
      {"an empty port", {"--port", "", "--rounds", "1"}, nullptr, "--port: '' names no serial port", 2},
      {"a site line without a port",
       {"--config", "{SITE}", "--rounds", "1"},
       R"({"lines": [{"meters": [{"slave": 1}]}]})",
       "lines[0]: \"port\" is missing; a line without a port is simulated only with \"simulated\": true",
       2},
      {"one of several site lines without a port",
       {"--config", "{SITE}", "--rounds", "1"},
       R"({"lines": [{"port": "/dev/ttyS7", "meters": [{"slave": 1}]}, {"port": "", "meters": [{"slave": 1}]}]})",
       "lines[1]: \"port\" is empty; a line without a port is simulated only with \"simulated\": true",
       2},
      {"a simulated line with a port",
       {"--config", "{SITE}", "--rounds", "1"},
       R"({"lines": [{"port": "/dev/ttyS7", "simulated": true, "meters": [{"slave": 1}]}]})",
       "lines[0].simulated: a simulated line has no \"port\"",
       2},
      // One identity per meter.
      {"an empty name",
       {"--config", "{SITE}", "--rounds", "1"},
       R"({"lines": [{"simulated": true, "meters": [{"slave": 1, "name": ""}]}]})",
       "lines[0].meters[0].name: a meter's name must not be empty",
       2},
      {"a name with a control character",
       {"--config", "{SITE}", "--rounds", "1"},
       "{\"lines\": [{\"simulated\": true, \"meters\": [{\"slave\": 1, \"name\": \"a\\tb\"}]}]}",
       "lines[0].meters[0].name: a meter's name must not hold control characters",
       2},
      {"two meters named alike",
       {"--config", "{SITE}", "--rounds", "1"},
       "{\"lines\": [{\"simulated\": true, \"meters\": [{\"slave\": 1, \"name\": \"pump\"}]},\n"
       " {\"simulated\": true, \"meters\": [{\"slave\": 1, \"name\": \"pump\"}]}]}",
       ":2: lines[1].meters[0].name: meter name \"pump\" is given twice (first at {SITE}:1: lines[0].meters[0].name)",
       2},
      // A store's meters, chosen.
      {"export of a slave id on two lines",
       {"export", "--store", "{STORE}", "--slave", "1"},
       nullptr,
       "holds 2 meters slave 1; choose one:\n  --line a --slave 1\n  --line b --slave 1",
       2},
      {"plot of a slave id on two lines",
       {"plot", "--store", "{STORE}", "--slave", "1", "--what", "voltage", "-o", "{DIR}/chart.png"},
       nullptr,
       "holds 2 meters slave 1; choose one:",
       2},
      {"export of a name no meter has", {"export", "--store", "{STORE}", "--name", "chiller"}, nullptr,
       "holds no meter named \"chiller\"", 1},
      {"plot of a line no meter is on",
       {"plot", "--store", "{STORE}", "--line", "c", "--slave", "1", "--what", "power", "-o", "{DIR}/chart.png"},
       nullptr,
       "holds no meter on line c, slave 1",
       1},
      {"a time range that ends before it starts",
       {"export", "--store", "{STORE}", "--from", "2026-12-02", "--to", "2026-12-01"},
       nullptr,
       "--from 2026-12-02 comes after --to 2026-12-01",
       2},
      {"plot without a meter", {"plot", "--store", "{STORE}", "--what", "power", "-o", "{DIR}/chart.png"}, nullptr,
       "plot: give the meter by --name, or by --slave (and --line)", 2},
  };
  e2e::TempDir dir;
  const std::string store = two_line_store(dir);
  int index = 0;
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    const std::string site = dir.file("site" + std::to_string(index++) + ".json");
    if (refusal.site) std::ofstream(site) << refusal.site;
    std::vector<std::string> args;
    for (const std::string& arg : refusal.args) {
      args.push_back(replaced(replaced(replaced(arg, "{SITE}", site), "{STORE}", store), "{DIR}", dir.file("")));
    }
    const auto run = e2e::run_runner(args);
    EXPECT_EQ(run.status, refusal.status) << run.err;
    EXPECT_NE(run.err.find(replaced(refusal.message, "{SITE}", site)), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
