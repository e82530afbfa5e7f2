#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vantro/testing/expected.hpp"

namespace codec = vantro::codec;
using vantro::testing::must;
using namespace fixture;

namespace {

template <class T>
std::string yaml_outcome(std::string_view text) {
  auto r = codec::read_yaml<T>(text);
  return r ? "ok" : r.error().text();
}

struct ConfigDoc {
  std::optional<std::string> default_model;
  std::map<std::string, LogConfig> providers;
  std::optional<LogConfig> log;
  std::optional<bool> auto_detect;
  bool operator==(const ConfigDoc&) const = default;
};
constexpr auto describe(codec::tag_t<ConfigDoc>) {
  using namespace codec;
  return record<ConfigDoc>("ConfigDoc", defaulted("default_model", &ConfigDoc::default_model),
                           defaulted("providers", &ConfigDoc::providers), defaulted("log", &ConfigDoc::log),
                           defaulted("auto_detect", &ConfigDoc::auto_detect))
      .refuse_unknown_keys();
}

}  // namespace

TEST(Yaml, QuotaWindows) {
  struct Row {
    const char* yaml;
    const char* outcome;
  };
  const Row rows[] = {
      {"kind: calendar\nperiod: month\n", "ok"},
      {"period: month\nkind: calendar\n", "ok"},
      {"period: month", "missing field `kind`"},
      {"kind: calendar\ntimezone: X", "missing field `period`"},
      {"kind: calendar\nperiod: Week", "unknown variant `Week`, expected one of `day`, `week`, `month`"},
      // A text field takes any scalar as written, the null forms included.
      {"kind: calendar\nperiod: day\ntimezone: null", "ok"},
      {"kind: calendar\nperiod: day\ntimezone: {}", "invalid type: map, expected a string"},
      {"kind: calendar\nperiod: day\ntimezone: Nowhere/Else", "ok"},
      {"kind: calendar\nperiod: day\nanchor_day: 0", "ok"},
      {"kind: calendar\nperiod: day\nanchor_day: 255", "ok"},
      {"kind: calendar\nperiod: day\nanchor_day: 256", "invalid value: integer `256`, expected u8"},
      {"kind: calendar\nperiod: day\nweek_start: {sun: null}", "ok"},
      {"kind: calendar\nperiod: day\nweek_start: {sun: ~, mon: ~}",
       "invalid value: map, expected map with a single key"},
      {"kind: calendar\nperiod: day\nweek_start: {sun: true}", "invalid type: boolean `true`, expected unit"},
      {"kind: rolling\nhours: 0", "ok"},
      {"kind: rolling\nhours: 1.5", "invalid type: floating point `1.5`, expected u32"},
      {"kind: rolling", "missing field `hours`"},
      {"kind: rolling\nhours: 3\nperiod: day", "ok"},
      {"kind: Calendar", "unknown variant `Calendar`, expected `calendar` or `rolling`"},
      {"kind: 0", "unknown variant `0`, expected `calendar` or `rolling`"},
      {"kind: [calendar]", "invalid type: sequence, expected variant identifier"},
      {"kind: calendar\nkind: rolling", "duplicate field `kind`"},
      {"[calendar]", "invalid length 0, expected struct variant QuotaWindow::Calendar with 4 elements"},
      {"[rolling]", "invalid length 0, expected struct variant QuotaWindow::Rolling with 1 element"},
      {"[calendar, month]", "ok"},
      {"[rolling, 2, 3]", "invalid length 2, expected 1 element in sequence"},
      // Integer keys select fields by position; past the last one they name none.
      {"kind: calendar\n0: week\n3: 7\n9: x", "ok"},
      {"kind: calendar\n0: week\n0: day", "duplicate field `period`"},
      {"kind: calendar\ntrue: week", "invalid type: boolean `true`, expected field identifier"},
      {"5", "invalid type: integer `5`, expected internally tagged enum QuotaWindow"},
      {"~", "invalid type: unit value, expected internally tagged enum QuotaWindow"},
  };
  for (const Row& row : rows) EXPECT_EQ(yaml_outcome<QuotaWindow>(row.yaml), row.outcome) << row.yaml;

  EXPECT_EQ(must(codec::read_yaml<QuotaWindow>("kind: calendar\nperiod: month")),
            QuotaWindow(Calendar{QuotaPeriod::Month, "UTC", WeekStart::Mon, 1}));
  EXPECT_EQ(must(codec::read_yaml<QuotaWindow>("kind: calendar\n0: week\n3: 7")),
            QuotaWindow(Calendar{QuotaPeriod::Week, "UTC", WeekStart::Mon, 7}));
  EXPECT_EQ(must(codec::read_yaml<QuotaWindow>("kind: rolling\nhours: 3\nperiod: day")), QuotaWindow(Rolling{3}));
  EXPECT_EQ(must(codec::read_yaml<QuotaWindow>("kind: calendar\nperiod: day\ntimezone: null")),
            QuotaWindow(Calendar{QuotaPeriod::Day, "null", WeekStart::Mon, 1}));
  EXPECT_EQ(codec::read_yaml<QuotaWindow>("kind: calendar\nperiod: day\ntimezone: [a]").error().message(),
            "invalid type: sequence, expected a string at line 3 column 11");
}

TEST(Yaml, DocumentRules) {
  struct Row {
    const char* yaml;
    const char* outcome;
  };
  const Row rows[] = {
      {"", "ok"},
      {"# only a comment\n", "ok"},
      {"log:", "ok"},
      {"log: ~", "ok"},
      {"log: {}", "ok"},
      {"providers:", "ok"},
      {"providers: ~", "invalid type: unit value, expected a map"},
      {"model: x", "unknown field `model`, expected one of `default_model`, `providers`, `log`, `auto_detect`"},
      {"Default_model: x",
       "unknown field `Default_model`, expected one of `default_model`, `providers`, `log`, `auto_detect`"},
      {"log: {}\nlog: {}", "duplicate field `log`"},
      {"5", "invalid type: integer `5`, expected struct ConfigDoc"},
      {"auto_detect: yes", "invalid type: string \"yes\", expected a boolean"},
      {"auto_detect: True", "ok"},
      {"auto_detect: 'true'", "invalid type: string \"true\", expected a boolean"},
      {"a: 1\n---\nb: 2", "deserializing from YAML containing more than one document is not supported"},
      // Records are mappings in YAML; the positional form is JSON's.
      {"log: [debug, true]", "invalid type: sequence, expected struct LogConfig"},
      {"[x]", "invalid type: sequence, expected struct ConfigDoc"},
      {"providers: {a: [debug]}", "invalid type: sequence, expected struct LogConfig"},
  };
  for (const Row& row : rows) EXPECT_EQ(yaml_outcome<ConfigDoc>(row.yaml), row.outcome) << row.yaml;

  EXPECT_EQ(must(codec::read_yaml<ConfigDoc>("")), ConfigDoc{});
  // Text fields take any scalar as written; an optional one is absent for the null forms.
  auto texts = codec::read_yaml<ConfigDoc>(
      "default_model: 2024\nlog: {level: 1.50}\nproviders: {a: {level: true}, b: {level: ~}, c: {level: }}");
  ASSERT_TRUE(texts) << texts.error().message();
  EXPECT_EQ(texts->default_model, "2024");
  EXPECT_EQ(texts->log->level, "1.50");
  EXPECT_EQ(texts->providers.at("a").level, "true");
  EXPECT_EQ(texts->providers.at("b").level, "~");
  EXPECT_EQ(texts->providers.at("c").level, "");
  EXPECT_FALSE(must(codec::read_yaml<ConfigDoc>("default_model: ~")).default_model);
  EXPECT_FALSE(must(codec::read_yaml<ConfigDoc>("default_model: null")).default_model);
  EXPECT_EQ(must(codec::read_yaml<ConfigDoc>("default_model: ''")).default_model, "");
  EXPECT_FALSE(must(codec::read_yaml<ConfigDoc>("log:")).log);
  EXPECT_EQ(must(codec::read_yaml<ConfigDoc>("log: {}")).log, LogConfig{});
  auto doc = codec::read_yaml<ConfigDoc>("providers:\n  a: {level: x}\n  b: &b {level: debug}\n  c: *b\n");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->providers.at("c").level, "debug");
  // A key named twice would silently lose the first entry; quoting does not make it another key.
  EXPECT_EQ(
      codec::read_yaml<ConfigDoc>("providers:\n  a: {level: x}\n  b: &b {level: debug}\n  'a': *b\n").error().message(),
      "duplicate entry with key `a` at line 4 column 3");
  EXPECT_EQ(codec::read_yaml<ConfigDoc>("\"\\x1b[2Jx\\x85\": y").error().text(),
            "unknown field `\\u{1b}[2Jx\\u{85}`, expected one of `default_model`, `providers`, `log`, `auto_detect`");
  EXPECT_EQ(codec::read_yaml<ConfigDoc>("log: {}\nlog: {}").error().message(),
            "duplicate field `log` at line 2 column 1");
}

TEST(Yaml, ScalarsAndLimits) {
  using Any = std::map<std::string, codec::JsonDocument>;
  auto any = codec::read_yaml<Any>(
      "hex: 0x1F\noct: 0o17\nbin: 0b101\nneg: -5\ndec: 012\nflt: 1e3\nstr: '12'\nyes: yes\nt: true\n"
      "nul: ~\nempty:\ninf: -.inf\n");
  ASSERT_TRUE(any) << any.error().message();
  EXPECT_EQ(
      codec::write_json(*any),
      R"({"bin":5,"dec":12,"empty":null,"flt":1000.0,"hex":31,"inf":null,"neg":-5,"nul":null,"oct":15,"str":"12","t":true,"yes":"yes"})");

  auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
  };
  EXPECT_TRUE(codec::parse_yaml(nested(128)));
  EXPECT_EQ(codec::parse_yaml(nested(129)).error().message(), "recursion limit exceeded at line 1 column 129");

  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    laughs += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
              ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  EXPECT_EQ(codec::parse_yaml(laughs).error().text(), "repetition limit exceeded");
  EXPECT_EQ(codec::parse_yaml("a: *nothing").error().text(), "unknown anchor");

  auto bad = codec::parse_yaml("a: [1, 2\nb: 3");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().has_position());
}
