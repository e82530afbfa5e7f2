#include <gtest/gtest.h>

#include <limits>

#include "vantro/codec/parse.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/llm/usage.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::llm {
namespace {

Json usage_json(std::string_view text) {
  auto doc = codec::parse_json(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? std::move(*doc) : Json();
}

using Opt = std::optional<std::uint64_t>;

struct UsageCase {
  std::string name;
  const UsageDefaults* table;
  std::string usage;
  std::uint64_t input;
  std::uint64_t output;
  Opt cache_read;
  Opt cache_write;
  Opt reasoning;
};

TEST(UsageFromJson, ProtocolTables) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<UsageCase> cases = {
      {"anthropic adds cache to input", &UsageDefaults::anthropic,
       R"({"input_tokens":100,"output_tokens":5,"cache_read_input_tokens":20,"cache_creation_input_tokens":30})", 150,
       5, 20, 30, std::nullopt},
      {"gemini adds thoughts to output", &UsageDefaults::gemini,
       R"({"promptTokenCount":7,"candidatesTokenCount":50,"thoughtsTokenCount":10})", 7, 60, std::nullopt, std::nullopt,
       10},
      {"chat counts cache inside input", &UsageDefaults::chat_general,
       R"({"prompt_tokens":100,"completion_tokens":3,"prompt_tokens_details":{"cached_tokens":20}})", 100, 3, 20,
       std::nullopt, std::nullopt},
      {"second input path", &UsageDefaults::chat_general, R"({"input_tokens":9,"output_tokens":4})", 9, 4, std::nullopt,
       std::nullopt, std::nullopt},
      {"fraction, negative, string", &UsageDefaults::chat_general,
       R"({"prompt_tokens":12.7,"completion_tokens":-3,"prompt_tokens_details":{"cached_tokens":"12"},"cached_tokens":2})",
       12, 0, 2, std::nullopt, std::nullopt},
      {"nothing known", &UsageDefaults::responses, R"({"other":1})", 0, 0, std::nullopt, std::nullopt, std::nullopt},
      {"saturation", &UsageDefaults::bedrock, R"({"inputTokens":18446744073709551615,"cacheReadInputTokens":5})", max,
       0, 5, std::nullopt, std::nullopt},
      {"arrays are not indexed", &UsageDefaults::responses, R"({"input_tokens_details":[{"cached_tokens":1}]})", 0, 0,
       std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json usage = usage_json(c.usage);
    const UsageReport r = usage_from_json(usage, *c.table);
    EXPECT_EQ(r.input, c.input) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.cache_read, c.cache_read) << c.name;
    EXPECT_EQ(r.cache_write, c.cache_write) << c.name;
    EXPECT_EQ(r.reasoning, c.reasoning) << c.name;
    EXPECT_EQ(r.raw, usage) << c.name;
  }
}

TEST(UsageFromJson, CostFromTheTableOrTheOverride) {
  const UsageReport r =
      usage_from_json(usage_json(R"({"prompt_tokens":1,"cost":0.0015})"), UsageDefaults::chat_openrouter);
  ASSERT_TRUE(r.cost);
  EXPECT_DOUBLE_EQ(r.cost->amount, 0.0015);
  EXPECT_EQ(r.cost->currency, "USD");
  EXPECT_FALSE(usage_from_json(usage_json(R"({"cost":0.5})"), UsageDefaults::chat_general).cost);

  config::UsageFieldMap fields;
  fields.cost = "billing.total";
  const auto neg = chat_usage(usage_json(R"({"prompt_tokens":1,"completion_tokens":1,"billing":{"total":-2}})"),
                              UsageDefaults::chat_general, fields);
  ASSERT_TRUE(neg.has_value());
  EXPECT_DOUBLE_EQ(neg->cost->amount, -2);
}

TEST(ChatUsage, OverridePathsAreCheckedFirst) {
  const Json usage = usage_json(R"({"in":5,"out":6,"think":2,"name":"x","cr":1,"tokens":{"a":3}})");
  auto with = [](auto setter) {
    config::UsageFieldMap f;
    setter(f);
    return f;
  };
  struct MessageCase {
    config::UsageFieldMap fields;
    std::string message;
  };
  const std::vector<MessageCase> cases = {
      {with([](auto& f) { f.input = "missing"; }), R"(usage_fields.input 指向的 "missing" 不存在；已忽略本次 usage)"},
      {with([](auto& f) { f.cache_read = "cr."; }), R"(usage_fields.cache_read 的路径 "cr." 无效；已忽略本次 usage)"},
      {with([](auto& f) { f.output = "name"; }), R"(usage_fields.output 指向的 "name" 不是非负数；已忽略本次 usage)"},
      {with([](auto& f) { f.cost = "name"; }), R"(usage_fields.cost 指向的 "name" 不是有效数字；已忽略本次 usage)"},
      {with([](auto& f) { f.reasoning = "a..b"; }), R"(usage_fields.reasoning 的路径 "a..b" 无效；已忽略本次 usage)"},
      {with([](auto& f) { f.input = "q\"x"; }), R"(usage_fields.input 指向的 "q\"x" 不存在；已忽略本次 usage)"},
  };
  for (const auto& c : cases) {
    const auto result = chat_usage(usage, UsageDefaults::chat_general, c.fields);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error(), c.message);
  }

  config::UsageFieldMap fine;
  fine.input = "in";
  fine.output = "out";
  fine.reasoning = "nothing.here";  // optional quantities may be missing
  fine.cache_read = "tokens.a";
  fine.output_includes_reasoning = false;
  const auto report = chat_usage(usage, UsageDefaults::chat_general, fine);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->input, 5u);
  EXPECT_EQ(report->output, 6u);
  EXPECT_EQ(report->reasoning, std::nullopt);
  EXPECT_EQ(report->cache_read, 3u);

  fine.reasoning = "think";
  EXPECT_EQ(must(chat_usage(usage, UsageDefaults::chat_general, fine)).output, 8u);

  // An override decides alone, even when it finds nothing.
  config::UsageFieldMap shadow;
  shadow.cache_read = "absent";
  const auto shadowed = usage_from_json(usage_json(R"({"cached_tokens":4})"), UsageDefaults::chat_general, shadow);
  EXPECT_EQ(shadowed.cache_read, std::nullopt);
}

}  // namespace
}  // namespace vantro::llm
