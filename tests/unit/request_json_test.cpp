// Which signal-request texts are well-formed JSON: exactly those that
// jsoncpp's reader (default features, comments collected) accepts in the "C"
// locale, also when the host process runs with a locale that reads numbers
// otherwise. The table holds the reader's own quirks, where a judgement of
// our own would most likely part from it; each verdict is checked against the
// reader itself in the "C" locale first.
#include <locale>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "adw300/request_json.h"

namespace {

struct TextCase {
  const char* what;
  std::string text;
  bool well_formed;
};

const std::vector<TextCase> kTextCases = {
    {"request object", R"({"signal_id": 12})", true},
    {"numbers of every form", "[0, -7, 1.5, -0.25, 2E+2, 3e-2, 1., 1.e5, -.5]", true},
    {"a lone minus reads as 0", "[-]", true},
    {"exponent without digits", "[1e]", false},
    {"exponent sign without digits", "[1.5e+]", false},
    {"no digit before the exponent", "[-.e5]", false},
    {"leading point", "[.5]", false},
    {"leading plus", "[+1]", false},
    {"second point", "[1.5.3]", false},
    {"overflow to infinity", "[1e400]", false},
    {"negative overflow", "[-1e309]", false},
    {"largest double", "[1.7976931348623157e308]", true},
    {"underflow to zero", "[1e-400]", true},
    {"integer past 64 bits, read as a double", "[18446744073709551616]", true},
    {"integer past every double", "[" + std::string(400, '9') + "]", false},
    {"most negative 64-bit integer", "[-9223372036854775808]", true},
    // After the top-level value the reader reads one token more and ignores it.
    {"trailing overflow", "{} 1e400", true},
    {"trailing garbage", "{} x", true},
    {"trailing bad number", "{}1.5.3", true},
    {"trailing minus after a minus", "--1", true},
    {"comments around", "/* c */ {\"a\": 1.5} // end", true},
    {"empty comment", "/**/1.5", true},
    {"open comment", "/* open", false},
    {"slash alone", "/x 1", false},
    {"number text in a string", R"(["1.e", 1.5])", true},
    {"escaped quote, string not closed", R"(["\"])", false},
    {"NUL after the value", std::string("[1.5]\0[", 7), true},
    {"NUL inside the value", std::string("[1.5\0]", 6), false},
    {"empty", "", false},
    {"literals", "[true, false, null]", true},
    {"literal cut short", "[tru]", false},
    {"missing value", R"({"a": })", false},
};

bool reader_accepts(const std::string& text) {
  Json::Reader reader;
  Json::Value value;
  return reader.parse(text, value, true);
}

// '.' groups thousands and ',' is the decimal point (as in de_DE): a stream
// in this locale refuses 1.5 as badly grouped.
class DotGrouping : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(RequestJson, WellFormedAsTheReaderReadsItInTheCLocale) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(reader_accepts(c.text), c.well_formed) << "the table disagrees with jsoncpp";
    EXPECT_EQ(is_well_formed_json(c.text), c.well_formed);
  }
}

TEST(RequestJson, HostLocaleChangesNoVerdict) {
  const std::locale host(std::locale::classic(), new DotGrouping);
  const std::locale saved = std::locale::global(host);
  // The fault this guards against: jsoncpp's own verdict moves with the locale.
  const bool reader_under_host_locale = reader_accepts("[1.5]");
  std::vector<bool> verdicts;
  for (const TextCase& c : kTextCases) verdicts.push_back(is_well_formed_json(c.text));
  std::locale::global(saved);

  EXPECT_FALSE(reader_under_host_locale);
  for (std::size_t i = 0; i < kTextCases.size(); ++i) {
    SCOPED_TRACE(kTextCases[i].what);
    EXPECT_EQ(verdicts[i], kTextCases[i].well_formed);
  }
}

}  // namespace
