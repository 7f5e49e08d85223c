/*
 * Parses tariff JSON into a TariffTable and checks the result against times of one fixed week.
 * names() lists the tariffs, and at_wall returns an index into that list. next_change_wall gives
 * the next wall time at which the tariff changes. Wall time is local time read as if it were UTC,
 * built by wall() from Monday midnight. The error table checks that one parse reports every fault,
 * each with its key path and a message. The errors come in a fixed order, compared index by index.
 */
#include "runner/energy/tariffs.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <string>
#include <vector>

#include "energy_test_support.h"

namespace {

using runner::energy::JsonError;
using runner::energy::kDayMs;
using runner::energy::parse_tariffs;
using runner::energy::TariffTable;

// On a parse failure this records a failure but still returns whatever the value holds, so the
// case runs on.
Json::Value json(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string error;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &error)) << error;
  return value;
}

// Two entries share the name "peak". "night" has no days and wraps past midnight. In the cases
// below it holds on Wednesday, Saturday and Sunday nights.
constexpr const char* kSiteTariffs = R"({
  "default": "offpeak",
  "periods": [
    {"name": "peak", "days": "mon-fri", "from": "08:00", "to": "20:00"},
    {"name": "shoulder", "days": "sat", "from": "09:00", "to": "13:00"},
    {"name": "night", "from": "22:00", "to": "06:00"},
    {"name": "peak", "days": "sat,sun", "from": "18:00", "to": "20:00"}
  ]})";

// Wall time (local time read as UTC) of a day in the week of Monday
// 2024-06-03.
int64_t wall(int day, int hour, int minute) {
  // Day 7 is the next Monday, so a change can be expected past the week's end. For example,
  // wall(0, 8, 0) is Monday midnight plus 480 × 60 000 = 28 800 000 ms.
  return energy_test::at("2024-06-03T00:00+00:00") + day * kDayMs + (hour * 60 + minute) * 60'000;
}

TEST(Tariffs, NamesAndTheTariffAtEachTimeOfTheWeek) {
  std::vector<JsonError> errors;
  const TariffTable table = parse_tariffs(json(kSiteTariffs), "tariffs", errors);
  // gtest builds the streamed message only when the assertion fails, so front() is never read from
  // an empty vector.
  ASSERT_TRUE(errors.empty()) << errors.front().path << ": " << errors.front().message;
  // Names appear in the order they first occur, the repeated peak only once, and the default last.
  EXPECT_EQ(table.names(), (std::vector<std::string>{"peak", "shoulder", "night", "offpeak"}));

  struct Case {
    int day, hour, minute;  // day 0 is Monday
    const char* tariff;
  };
  // Starts are inclusive and ends exclusive: 08:00 is peak and 20:00 is offpeak. Saturday 08:59 is
  // offpeak because the weekday peak does not cover Saturday. Saturday 19:00 is peak from the
  // sat,sun entry.
  const Case cases[] = {
      {0, 7, 59, "offpeak"}, {0, 8, 0, "peak"},     {4, 19, 59, "peak"},   {4, 20, 0, "offpeak"},
      {5, 8, 59, "offpeak"}, {5, 9, 0, "shoulder"}, {5, 19, 0, "peak"},    {5, 22, 30, "night"},
      // Sunday's night runs into Monday's morning, across the week's end.
      {6, 23, 59, "night"},  {0, 5, 59, "night"},   {0, 6, 0, "offpeak"},  {2, 23, 0, "night"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "day " << c.day << " " << c.hour << ":" << c.minute);
    EXPECT_EQ(table.names()[table.at_wall(wall(c.day, c.hour, c.minute))], c.tariff);
  }
  EXPECT_EQ(table.next_change_wall(wall(0, 7, 0)), wall(0, 8, 0));
  // A change at the given instant itself does not count. From 08:00 the next change is 20:00.
  EXPECT_EQ(table.next_change_wall(wall(0, 8, 0)), wall(0, 20, 0));
  // Night on Sunday ends at 06:00 the next Monday. The result is wall(7, 6, 0), later than the
  // query, not wrapped back to wall(0, 6, 0).
  EXPECT_EQ(table.next_change_wall(wall(6, 23, 0)), wall(7, 6, 0));  // into next Monday
}

// With no periods, only the default is left. splits() is false and INT64_MAX stands for "never
// changes".
TEST(Tariffs, OnlyTheDefaultNeverChanges) {
  std::vector<JsonError> errors;
  const TariffTable table = parse_tariffs(json(R"({"default": "flat", "periods": []})"), "tariffs", errors);
  ASSERT_TRUE(errors.empty());
  EXPECT_EQ(table.names(), std::vector<std::string>{"flat"});
  EXPECT_FALSE(table.splits());
  EXPECT_EQ(table.next_change_wall(wall(0, 0, 0)), INT64_MAX);
}

// Each error names the key path and what is wrong; all are found at once.
TEST(Tariffs, ErrorsTable) {
  // Spliced into the overlap cases as the earlier period that the later one clashes with.
  const std::string peak = R"({"name": "peak", "days": "mon-fri", "from": "08:00", "to": "20:00"})";
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> errors;  // path, part of the message
  };
  // In the third case, the holidays error comes before the periods error even though holidays
  // appears later in the text. Since errors are compared by index, the expected order must match.
  // An overlap names the first instant of the clash. Eight named periods plus the default make
  // nine tariffs, and the error is put on the eighth name.
  const Case cases[] = {
      {R"([])", {{"tariffs", "must be an object"}}},
      {R"({"periods": []})", {{"tariffs.default", "must be the name"}}},
      {R"({"default": "off", "periods": {}, "holidays": []})",
       {{"tariffs.holidays", "unknown key"}, {"tariffs.periods", "must be an array"}}},
      {R"({"default": "off", "periods": [3]})", {{"tariffs.periods[0]", "must be an object"}}},
      {R"({"default": "off", "periods": [{"name": "peak", "from": "08:00", "to": "20:00", "day": "mon"}]})",
       {{"tariffs.periods[0].day", "unknown key"}}},
      {R"({"default": "off", "periods": [{"name": "p k", "from": "08:00", "to": "20:00"}]})",
       {{"tariffs.periods[0].name", "letters, digits"}}},
      {R"({"default": "off", "periods": [{"name": "off", "from": "08:00", "to": "20:00"}]})",
       {{"tariffs.periods[0].name", "is the default's name"}}},
      {R"({"default": "off", "periods": [{"name": "p", "days": "fri-mon", "from": "08:00", "to": "20:00"}]})",
       {{"tariffs.periods[0].days", "'fri-mon' runs backwards"}}},
      {R"({"default": "off", "periods": [{"name": "p", "days": "mon,funday", "from": "08:00", "to": "20:00"}]})",
       {{"tariffs.periods[0].days", "'funday' is not a day"}}},
      {R"({"default": "off", "periods": [{"name": "p", "from": "8:00", "to": "24:30"}]})",
       {{"tariffs.periods[0].from", "HH:MM"}, {"tariffs.periods[0].to", "HH:MM"}}},
      {R"({"default": "off", "periods": [{"name": "p", "from": "24:00", "to": "08:00"}]})",
       {{"tariffs.periods[0].from", "00:00 to 23:59"}}},
      {R"({"default": "off", "periods": [{"name": "p", "from": "08:00", "to": "08:00"}]})",
       {{"tariffs.periods[0].to", "same time"}}},
      {R"({"default": "off", "periods": [)" + peak + R"(, {"name": "late", "days": "fri", "from": "19:00", "to": "21:00"}]})",
       {{"tariffs.periods[1]", "overlaps tariffs.periods[0] at fri 19:00"}}},
      // A night period past midnight meets Monday's morning peak.
      {R"({"default": "off", "periods": [)" + peak + R"(, {"name": "night", "days": "sun", "from": "22:00", "to": "08:30"}]})",
       {{"tariffs.periods[1]", "overlaps tariffs.periods[0] at mon 08:00"}}},
      {R"({"default": "off", "periods": [)"
       R"({"name": "a", "from": "00:00", "to": "01:00"}, {"name": "b", "from": "01:00", "to": "02:00"},)"
       R"({"name": "c", "from": "02:00", "to": "03:00"}, {"name": "d", "from": "03:00", "to": "04:00"},)"
       R"({"name": "e", "from": "04:00", "to": "05:00"}, {"name": "f", "from": "05:00", "to": "06:00"},)"
       R"({"name": "g", "from": "06:00", "to": "07:00"}, {"name": "h", "from": "07:00", "to": "08:00"}]})",
       {{"tariffs.periods[7].name", "at most 8 tariffs"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<JsonError> errors;
    parse_tariffs(json(c.text), "tariffs", errors);
    // Checking the size first keeps errors[i] and c.errors[i] in range below.
    ASSERT_EQ(errors.size(), c.errors.size());
    for (size_t i = 0; i < errors.size(); ++i) {
      EXPECT_EQ(errors[i].path, c.errors[i].first);
      EXPECT_NE(errors[i].message.find(c.errors[i].second), std::string::npos) << errors[i].message;
    }
  }
}

}  // namespace
