#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json_helpers.hpp"
#include "temp_dir.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/config/prices.hpp"

namespace vantro::config {
namespace {

using testing::J;

AppDirs dirs_in(const std::filesystem::path& root) {
  return {root / "config", root / "data", root / "state", root / "cache"};
}

using vantro::testing::put;

using vantro::testing::slurp;

TEST(PriceFile, SavesPrettyAndLoadsBack) {
  testing::TempDir tmp;
  auto dirs = dirs_in(tmp.path());
  PriceFile file{"https://prices.example/api.json",
                 "2026-12-16T10:00:00Z",
                 {{"openai:gpt-5.6", Pricing{2.5, 0.25, {}, 20, "USD"}},
                  {"anthropic:claude-opus-5", Pricing{5, {}, {}, 25, "USD"}}}};
  ASSERT_TRUE(file.save(dirs).has_value());
  EXPECT_EQ(slurp(dirs.data_dir / "prices.json"),
            "{\n"
            "  \"source\": \"https://prices.example/api.json\",\n"
            "  \"fetched_at\": \"2026-12-16T10:00:00Z\",\n"
            "  \"prices\": {\n"
            "    \"anthropic:claude-opus-5\": {\n"
            "      \"input_per_m\": 5.0,\n"
            "      \"output_per_m\": 25.0,\n"
            "      \"currency\": \"USD\"\n"
            "    },\n"
            "    \"openai:gpt-5.6\": {\n"
            "      \"input_per_m\": 2.5,\n"
            "      \"cached_input_per_m\": 0.25,\n"
            "      \"output_per_m\": 20.0,\n"
            "      \"currency\": \"USD\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(load_price_snapshot(dirs), file);
}

TEST(PriceFile, LoadingNeverFails) {
  testing::TempDir tmp;
  auto dirs = dirs_in(tmp.path());
  auto path = dirs.data_dir / "prices.json";
  EXPECT_EQ(load_price_snapshot(dirs), std::nullopt);  // absent

  put(path, R"({"source":"s","prices":{}})");  // fetched_at missing
  EXPECT_EQ(load_price_snapshot(dirs), std::nullopt);

  put(path,
      R"({"source":"s","fetched_at":"t","extra":1,"prices":{"a:b":[1,null,null,2],"c:d":{"input_per_m":3,"output_per_m":4,"currency":"EUR"}}})");
  auto loaded = load_price_snapshot(dirs);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->prices.at("a:b"), (Pricing{1, {}, {}, 2, "USD"}));  // array form, currency defaulted
  EXPECT_EQ(loaded->prices.at("c:d"), (Pricing{3, {}, {}, 4, "EUR"}));

  put(path, R"({"source":"s","fetched_at":"t","prices":{"a:b":[1]}})");
  EXPECT_EQ(load_price_snapshot(dirs), std::nullopt);
  put(path, R"({"source":"s","source":"t","fetched_at":"t","prices":{}})");
  EXPECT_EQ(load_price_snapshot(dirs), std::nullopt);
}

// In the array form only the first and fourth prices are required; the middle two default to none.
TEST(PriceFile, PositionalPricingNamesTheFirstMissingRequiredElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "invalid length 0, expected struct Pricing with 5 elements"},
      {"[1]", "invalid length 3, expected struct Pricing with 5 elements"},
      {"[1,null]", "invalid length 3, expected struct Pricing with 5 elements"},
      {"[3,null,null]", "invalid length 3, expected struct Pricing with 5 elements"},
      {"[3,null,null,15]", "ok"},
      {"[3,0.5,null,15,\"EUR\"]", "ok"},
  };
  for (const auto& [text, expected] : cases) {
    auto read = codec::read_json<Pricing>(text);
    EXPECT_EQ(read ? std::string("ok") : read.error().text(), expected) << text;
  }
  EXPECT_EQ(codec::read_json<Pricing>("[3,null,null,15]").value_or(Pricing{}), (Pricing{3, {}, {}, 15, "USD"}));
}

TEST(PriceFile, FromThePublicCatalogue) {
  ProviderMap providers;
  providers["anthropic"].models["claude-opus-5"];
  providers["anthropic"].models["claude-unlisted"];
  providers["glm"].models["glm-5.2"];
  providers["openai"].models["gpt-5.6"];
  providers["fireworks"].models["m"];
  auto catalogue = J(R"({
    "anthropic": {"models": {
      "claude-opus-5": {"cost": {"input": 3, "output": 15}},
      "claude-extra": {"cost": {"input": 1, "output": 2}}}},
    "zhipuai": {"models": {"glm-5.2": {"cost": {"input": 0.6, "output": 2.2, "cache_read": 0.11, "cache_write": 0}}}},
    "openai": {"models": {"gpt-5.6": {"cost": {"input": 2.5}}}},
    "fireworks": {"models": {"m": {"cost": {"input": 1, "output": 1}}}}
  })");
  auto prices = price_snapshot_from_price_catalogue(catalogue, providers);
  EXPECT_EQ(prices, (std::map<std::string, Pricing>{
                        {"anthropic:claude-opus-5", Pricing{3, {}, {}, 15, "USD"}},
                        {"glm:glm-5.2", Pricing{0.6, 0.11, 0, 2.2, "USD"}},
                    }));
  EXPECT_TRUE(price_snapshot_from_price_catalogue(J("[1,2]"), providers).empty());
}

}  // namespace
}  // namespace vantro::config
