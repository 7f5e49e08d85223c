// The device settings: the reporting mode, the alarm-identifier mapping read
// in mode 3, the diagnostic lines, and the hand-over to the Modbus master.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/json.h"
#include "tests/support/meter_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;

// One signal carrying all four fields.
constexpr const char* kFullThresholds =
    R"("thresholdSetting": {"k": {"SignalName": "S", "NMAlarmID": "a", "ID": "b", "SignalNumber": "c"}})";

// One InitSetting run: the settings text, b_mode_ before and after, every line expected on stdout,
// and both maps expected afterwards; id is what set_data_id receives, so most expected lines carry
// the default 7.
struct SettingsCase {
  const char* name;
  std::string json;
  int mode_before;  // b_mode_ as earlier settings left it
  // Equals mode_before whenever the settings hold no usable b_mode; otherwise it is atoi of
  // b_mode's text, so "3x" and 3.9 both give 3, and "x" or true give 0.
  int mode_after;
  Lines lines;
  // Per key, NMAlarmID, ID and SignalNumber, each followed by ';', so "a", "b", "c" give "a;b;c;"
  // and three absent fields give ";;;".
  TextMap alarm_ids;
  // A key appears here only when its SignalName was present; the "member with no fields" case
  // leaves this empty while alarm_ids gets ";;;".
  TextMap signal_names;
  unsigned int id = 7;
};

// What a mode-3 read of kFullThresholds prints: "here 1" before thresholdSetting is looked at,
// "here 2" once it is an object, then "here k" and the mapping line, whose level and value are 0
// because the host maps have no entry for k.
const Lines kFullMapping = {"here 1", "here 2", "here k", "mobile:k:a;b;c; level:0 value:0"};
// For a member e with none of the three ID fields: one "is missing" line per field in the order
// NMAlarmID, ID, SignalNumber, each prefixed with the device id, then the mapping line with empty
// parts.
const Lines kMissingAll = {"here e", "7 NMAlarmID is missing", "7 ID is missing", "7 SignalNumber is missing",
                           "mobile:e:;;; level:0 value:0"};

// a is taken by value so it can be appended to and returned; the cases use it to put the
// "InitSetting ... b_mode_" line ahead of the mapping lines.
Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Cases that start in mode 3 show the thresholds being read without any appSetting; "b_mode text
// x" starts in 3 and ends in 0, so the line announcing the mode prints but no "here 1" follows.
const std::vector<SettingsCase> kSettingsCases = {
    // Without "appSetting" the mode is kept, and with it whether the
    // thresholds are read.
    {"no appSetting on a new device", std::string("{") + kFullThresholds + "}", 1, 1, {}, {}, {}},
    {"no appSetting in mode 3",
     std::string("{") + kFullThresholds + "}",
     3,
     3,
     kFullMapping,
     {{"k", "a;b;c;"}},
     {{"k", "S"}}},
    {"appSetting that is a string", R"({"appSetting": "b_mode=3"})", 1, 1, {}, {}, {}},
    {"appSetting that is null", R"({"appSetting": null})", 1, 1, {}, {}, {}},
    {"appSetting without b_mode", R"({"appSetting": {"mode": 3}})", 1, 1, {}, {}, {}},
    {"b_mode null", R"({"appSetting": {"b_mode": null}})", 2, 2, {}, {}, {}},
    {"b_mode array counts as absent", R"({"appSetting": {"b_mode": [3]}})", 1, 1, {}, {}, {}},
    {"b_mode object counts as absent", R"({"appSetting": {"b_mode": {"v": 3}}})", 1, 1, {}, {}, {}},
    // b_mode is its text form through atoi.
    {"b_mode text 3", R"({"appSetting": {"b_mode": "3"}})", 1, 3, {"InitSetting 7 b_mode_:3", "here 1"}, {}, {}},
    {"b_mode number 3", R"({"appSetting": {"b_mode": 3}})", 1, 3, {"InitSetting 7 b_mode_:3", "here 1"}, {}, {}},
    {"b_mode text 3x", R"({"appSetting": {"b_mode": "3x"}})", 1, 3, {"InitSetting 7 b_mode_:3", "here 1"}, {}, {}},
    {"b_mode number 3.9", R"({"appSetting": {"b_mode": 3.9}})", 1, 3, {"InitSetting 7 b_mode_:3", "here 1"}, {}, {}},
    {"b_mode text x", R"({"appSetting": {"b_mode": "x"}})", 3, 0, {"InitSetting 7 b_mode_:0"}, {}, {}},
    {"b_mode true", R"({"appSetting": {"b_mode": true}})", 3, 0, {"InitSetting 7 b_mode_:0"}, {}, {}},
    {"b_mode with blanks and sign",
     R"({"appSetting": {"b_mode": "  -2"}})",
     1,
     -2,
     {"InitSetting 7 b_mode_:-2"},
     {},
     {}},
    {"device id printed unsigned",
     R"({"appSetting": {"b_mode": 2}})",
     1,
     2,
     {"InitSetting 4294967295 b_mode_:2"},
     {},
     {},
     4294967295u},
    // Only mode 3 reads the thresholds.
    {"mode 2 with a full mapping",
     std::string(R"({"appSetting": {"b_mode": 2}, )") + kFullThresholds + "}",
     1,
     2,
     {"InitSetting 7 b_mode_:2"},
     {},
     {}},
    {"mode 3 with a full mapping",
     std::string(R"({"appSetting": {"b_mode": 3}, )") + kFullThresholds + "}",
     1,
     3,
     concat({"InitSetting 7 b_mode_:3"}, kFullMapping),
     {{"k", "a;b;c;"}},
     {{"k", "S"}}},
    {"mode 3 without thresholdSetting", "{}", 3, 3, {"here 1"}, {}, {}},
    // Null settings read every key as null, like an empty object.
    {"settings null in mode 3", "null", 3, 3, {"here 1"}, {}, {}},
    {"thresholdSetting null", R"({"thresholdSetting": null})", 3, 3, {"here 1"}, {}, {}},
    {"thresholdSetting array is ignored", R"({"thresholdSetting": [{"NMAlarmID": "a"}]})", 3, 3, {"here 1"}, {}, {}},
    {"thresholdSetting text is ignored", R"({"thresholdSetting": "k"})", 3, 3, {"here 1"}, {}, {}},
    {"empty thresholdSetting", R"({"thresholdSetting": {}})", 3, 3, {"here 1", "here 2"}, {}, {}},
    {"member that is a number", R"({"thresholdSetting": {"n": 5}})", 3, 3, {"here 1", "here 2", "here n"}, {}, {}},
    {"member that is an array",
     R"({"thresholdSetting": {"n": ["NMAlarmID"]}})",
     3,
     3,
     {"here 1", "here 2", "here n"},
     {},
     {}},
    // Missing fields leave empty parts and say so.
    {"member with no fields",
     R"({"thresholdSetting": {"e": {}}})",
     3,
     3,
     concat({"here 1", "here 2"}, kMissingAll),
     {{"e", ";;;"}},
     {}},
    {"fields that are null",
     R"({"thresholdSetting": {"e": {"SignalName": null, "NMAlarmID": null, "ID": null,
       "SignalNumber": null}}})",
     3,
     3,
     concat({"here 1", "here 2"}, kMissingAll),
     {{"e", ";;;"}},
     {}},
    {"fields that are arrays or objects count as absent",
     R"({"thresholdSetting": {"e": {"SignalName": [1], "NMAlarmID": {"x": 1}, "ID": [], "SignalNumber": {}}}})",
     3,
     3,
     concat({"here 1", "here 2"}, kMissingAll),
     {{"e", ";;;"}},
     {}},
    {"member without ID",
     R"({"thresholdSetting": {"k": {"NMAlarmID": "a", "SignalNumber": "c"}}})",
     3,
     3,
     {"here 1", "here 2", "here k", "7 ID is missing", "mobile:k:a;;c; level:0 value:0"},
     {{"k", "a;;c;"}},
     {}},
    {"missing field with an unsigned id",
     R"({"thresholdSetting": {"k": {"NMAlarmID": "a", "ID": "b"}}})",
     3,
     3,
     {"here 1", "here 2", "here k", "4294967295 SignalNumber is missing", "mobile:k:a;b;; level:0 value:0"},
     {{"k", "a;b;;"}},
     {},
     4294967295u},
    {"numbers and booleans give their text",
     R"({"thresholdSetting": {"k": {"SignalName": 12, "NMAlarmID": 100, "ID": true, "SignalNumber": -4}}})",
     3,
     3,
     {"here 1", "here 2", "here k", "mobile:k:100;true;-4; level:0 value:0"},
     {{"k", "100;true;-4;"}},
     {{"k", "12"}}},
    {"members in ascending key order",
     R"({"thresholdSetting": {"b": {"NMAlarmID": "1", "ID": "2", "SignalNumber": "3"}, "a": 0,
        "B": {"SignalName": "x", "NMAlarmID": "4", "ID": "5", "SignalNumber": "6"}}})",
     3,
     3,
     {"here 1", "here 2", "here B", "mobile:B:4;5;6; level:0 value:0", "here a", "here b",
      "mobile:b:1;2;3; level:0 value:0"},
     {{"B", "4;5;6;"}, {"b", "1;2;3;"}},
     {{"B", "x"}}},
};

// The fixture supplies the device and host used by the later tests; the case table instead builds
// a fresh meter per case.
class Settings : public MeterTest {};

// Each case gets a new meter and recorder, so both maps start empty and exactly one settings
// hand-over is recorded.
TEST_F(Settings, CasesPrintAndStoreAsExpected) {
  for (const SettingsCase& c : kSettingsCases) {
    SCOPED_TRACE(c.name);
    TestableADW300 meter;
    HostRecorder recorder;
    recorder.attach(meter);
    meter.set_data_id(c.id);
    // Set before the call so that cases with no usable b_mode can show the earlier mode surviving.
    meter.b_mode_ = c.mode_before;
    const Json::Value settings = parse_json(c.json);

    // The capture is opened just before InitSetting, so only that call's output is compared.
    StdoutCapture out;
    meter.InitSetting(settings);
    EXPECT_EQ(out.lines(), c.lines);
    EXPECT_EQ(meter.b_mode_, c.mode_after);
    EXPECT_EQ(meter.alarm_id_map_, c.alarm_ids);
    EXPECT_EQ(meter.signal_name_map_, c.signal_names);
    // The record is packed: compare a copy, not a reference to a misaligned member.
    EXPECT_EQ(std::uint32_t{meter.data_.device_id}, c.id);
    // The master reads its own keys from the whole settings, every time.
    ASSERT_EQ(recorder.settings.size(), 1u);
    // The master receives the whole settings value, including the keys this class reads itself.
    EXPECT_EQ(recorder.settings[0], settings);
  }
}

// Init gives the device id 1234; zeroing device_id on each pass shows every InitSetting copies it
// back, whatever the settings' type.
TEST_F(Settings, DeviceIdIsCopiedAndTheMasterCalledWhateverTheSettings) {
  device.Init({}, 1234, Json::Value());
  for (const char* json : {"null", "[1, 2]", R"("text")", "17", "{}", R"({"appSetting": {"b_mode": 3}})"}) {
    SCOPED_TRACE(json);
    host.clear();
    device.data_.device_id = 0;
    const Json::Value settings = parse_json(json);
    const QuietStdout quiet;
    EXPECT_EQ(device.InitSetting(settings), 0);  // the master's result
    const std::uint32_t device_id = device.data_.device_id;  // a copy: the record is packed
    EXPECT_EQ(device_id, device.DataId());
    EXPECT_EQ(device_id, 1234u);
    // Only the master's InitSetting is recorded: handling settings sends no request.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"InitSetting"}));
    ASSERT_EQ(host.settings.size(), 1u);
    EXPECT_EQ(host.settings[0], settings);
  }
}

// Neither an object nor null: no key can be looked up (jsoncpp would throw).
TEST_F(Settings, SettingsThatAreNotAnObjectOrNullChangeNothingElse) {
  // Starting in mode 3 means any key read from these values would either change the mode or print
  // threshold lines.
  device.b_mode_ = 3;
  // The second value is a JSON string whose text merely looks like an object, so it is neither an
  // object nor null.
  for (const char* json : {R"([{"appSetting": {"b_mode": 2}}])", R"("{\"appSetting\": 1}")", "3", "true"}) {
    SCOPED_TRACE(json);
    StdoutCapture out;
    device.InitSetting(parse_json(json));
    EXPECT_TRUE(out.lines().empty());
    EXPECT_EQ(device.b_mode_, 3);
    EXPECT_TRUE(device.alarm_id_map_.empty());
  }
}

// The level and value on each mapping line are looked up in level_map_ and value_map_ by the
// member's key.
TEST_F(Settings, MappingLineShowsTheHostsLevelAndValue) {
  device.set_data_id(7);
  device.level_map_["k"] = 2;
  device.value_map_["k"] = 1.5f;
  device.value_map_["big"] = 1234567.0f;  // default stream format: six significant digits
  device.level_map_["big"] = -1;
  device.b_mode_ = 3;
  // Members print in ascending key order: big, k, new.
  const Json::Value settings = parse_json(R"({"thresholdSetting": {
      "big": {"NMAlarmID": "x", "ID": "y", "SignalNumber": "z"},
      "k": {"NMAlarmID": "a", "ID": "b", "SignalNumber": "c"},
      "new": {"NMAlarmID": "d", "ID": "e", "SignalNumber": "f"}}})");
  StdoutCapture out;
  device.InitSetting(settings);
  EXPECT_EQ(out.lines(),
            (Lines{"here 1", "here 2", "here big", "mobile:big:x;y;z; level:-1 value:1.23457e+06", "here k",
                   "mobile:k:a;b;c; level:2 value:1.5", "here new", "mobile:new:d;e;f; level:0 value:0"}));
  // Reading the host's maps added the key that had no entry.
  EXPECT_EQ(device.level_map_, (std::map<std::string, int>{{"big", -1}, {"k", 2}, {"new", 0}}));
  // "new" was absent from both maps and now holds 0 in each, matching the "level:0 value:0" it
  // printed.
  EXPECT_EQ(device.value_map_, (std::map<std::string, float>{{"big", 1234567.0f}, {"k", 1.5f}, {"new", 0.0f}}));
}

// A second InitSetting updates the keys it names and leaves the other members of both maps as they
// were.
TEST_F(Settings, LaterSettingsReplaceKeysTheyMeetAndKeepTheRest) {
  device.set_data_id(7);
  const QuietStdout quiet;
  // The mode comes from the text "3", so these thresholds are read in mode 3.
  device.InitSetting(parse_json(R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {
      "k": {"SignalName": "old", "NMAlarmID": "a", "ID": "b", "SignalNumber": "c"},
      "m": {"SignalName": "kept", "NMAlarmID": "d", "ID": "e", "SignalNumber": "f"}}})"));
  // No "appSetting": the mode that the first settings set stays, so these
  // thresholds are read too.
  device.InitSetting(parse_json(R"({"thresholdSetting": {"k": {"NMAlarmID": "x"}, "n": {"SignalName": "new"}}})"));
  EXPECT_EQ(device.b_mode_, 3);
  // k's entry is rebuilt from the second mapping alone, "x;;;", not merged field by field with
  // "a;b;c;"; n appears with empty parts.
  EXPECT_EQ(device.alarm_id_map_, (TextMap{{"k", "x;;;"}, {"m", "d;e;f;"}, {"n", ";;;"}}));
  // k keeps its old name: the second mapping gives it none.
  EXPECT_EQ(device.signal_name_map_, (TextMap{{"k", "old"}, {"m", "kept"}, {"n", "new"}}));
}

}  // namespace
