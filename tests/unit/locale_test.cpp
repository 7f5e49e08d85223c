// The plug-in's text whatever locale its host process runs with. A host may
// install a global C++ locale (a Chinese host plausibly runs with
// zh_CN.UTF-8, which groups digits: 12,345) or imbue std::cout with one.
// The diagnostic lines keep the plain numbers of the "C" locale, the view's
// text (801) stays the same JSON, and a signal request's text (310, 320) is
// judged as the "C" locale reads its numbers.
#include <iostream>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adw300/control_codes.h"
#include "tests/support/json.h"
#include "tests/support/meter_fixture.h"

namespace {

constexpr char kGroupingLocale[] = "zh_CN.UTF-8";

// '.' groups thousands and ',' is the decimal point, as in de_DE: a stream
// in this locale reads "1.5" as a badly grouped 15 and refuses it. Built
// here, so it needs no locale files.
class DotGrouping : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Installs a locale as the process's global one and/or on std::cout while it
// lives, as a host may have done before it loads the plug-in.
class HostLocale {
 public:
  HostLocale(const std::locale& locale, bool global, bool on_cout)
      : global_(global),
        saved_global_(global ? std::locale::global(locale) : std::locale()),
        saved_cout_(on_cout ? std::cout.imbue(locale) : std::cout.getloc()) {}
  ~HostLocale() {
    std::cout.imbue(saved_cout_);
    if (global_) std::locale::global(saved_global_);
  }
  HostLocale(const HostLocale&) = delete;
  HostLocale& operator=(const HostLocale&) = delete;

 private:
  bool global_;
  std::locale saved_global_;
  std::locale saved_cout_;
};

// A meter whose threshold hook adds 1234 rule values, so that the round's
// "rvSize is" line has a number that a grouping locale would split.
class ManyRulesADW300 : public TestableADW300 {
 public:
  void RunCheckThreshold() override { rule_values_.resize(1234); }
};

struct Meter {
  ManyRulesADW300 device;
  HostRecorder host;

  Meter() {
    host.attach(device);
    host.io_control_result = 42;
    device.set_data_id(12345);
    device.level_map_["k"] = 1234;
    device.value_map_["k"] = 12345.5f;
  }
  void complete_round(const MeterRegisters& regs) {
    device.RefreshStatus();
    for (const PollStep& step : kPollSteps) host.reply(device, regs.block(step));
  }
  std::string view_text() {
    std::vector<char> out(8192);
    int len = 0;
    EXPECT_EQ(device.DeviceIoControl(CMD_GET_JSON_TEXT, nullptr, 0, out.data(), static_cast<int>(out.size()), len), 0);
    return std::string(out.data(), static_cast<std::size_t>(len));
  }
  int signal(int code, const std::string& text) {
    int len = 0;
    return device.DeviceIoControl(code, text.data(), static_cast<int>(text.size()), nullptr, 0, len);
  }
};

const char kSettings[] = R"({"appSetting": {"b_mode": "3"},
                             "thresholdSetting": {"k": {"NMAlarmID": "a", "SignalNumber": "c"}}})";

// Everything the plug-in writes in the "C" locale: the expected lines.
const std::vector<std::string> kLines = {
    "InitSetting 12345 b_mode_:3",
    "here 1",
    "here 2",
    "here k",
    "12345 ID is missing",
    "mobile:k:a;;c; level:1234 value:12345.5",
    "rvSize is 1234",
    "AcrelADW300::DeviceIoControl 1000000",
};

// A valid request whose numbers a locale could misread, and a malformed one.
const std::string kRequest = R"({"signal_id": 1.5, "limit": 2.5e3, "count": 12345, "min": -0.25})";
const std::string kMalformed = R"({"signal_id": 1.5)";

// Registers whose view holds integers of many digits and reals.
MeterRegisters sample_registers() {
  MeterRegisters regs = distinct_registers();
  regs.reg[14] = 100;
  regs.reg[15] = 60;
  return regs;
}

struct LocaleCase {
  const char* what;
  bool system_locale;  // kGroupingLocale, else DotGrouping
  bool global;
  bool on_cout;
};

constexpr LocaleCase kLocaleCases[] = {
    {"zh_CN.UTF-8 as the global locale", true, true, false},
    {"zh_CN.UTF-8 on std::cout", true, false, true},
    {"zh_CN.UTF-8 globally and on std::cout", true, true, true},
    {"'.' grouping as the global locale", false, true, false},
    {"'.' grouping on std::cout", false, false, true},
};

TEST(HostLocaleTest, TextIsTheSameInEveryLocale) {
  settable_clock::set(settable_clock::start_time());
  // The view's text as the "C" locale gives it.
  std::string expected_view;
  {
    Meter reference;
    const QuietStdout quiet;
    reference.complete_round(sample_registers());
    expected_view = reference.view_text();
  }
  // "A相电压" (register 20 x PT 100 / 10): digits that a grouping locale would split.
  ASSERT_NE(expected_view.find(":51410,"), std::string::npos) << expected_view;

  for (const LocaleCase& c : kLocaleCases) {
    SCOPED_TRACE(c.what);
    std::locale locale = std::locale(std::locale::classic(), new DotGrouping);
    if (c.system_locale) {
      try {
        locale = std::locale(kGroupingLocale);
      } catch (const std::runtime_error&) {
        ADD_FAILURE() << kGroupingLocale << " is not installed: scripts/install-deps generates it";
        continue;
      }
    }
    const HostLocale host_locale(locale, c.global, c.on_cout);
    Meter meter;

    StdoutCapture out;
    meter.device.InitSetting(parse_json(kSettings));
    meter.complete_round(sample_registers());
    int len = 0;
    meter.device.DeviceIoControl(1000000, nullptr, 0, nullptr, 0, len);
    EXPECT_EQ(out.lines(), kLines);

    EXPECT_EQ(meter.view_text(), expected_view);

    for (int code : {CMD_SIGNAL_310, CMD_SIGNAL_320}) {  // 320 checks too: the mode is 3
      SCOPED_TRACE(code);
      EXPECT_EQ(meter.signal(code, kRequest), 42);
      EXPECT_EQ(meter.signal(code, kMalformed), -1);
    }
  }
}

}  // namespace
