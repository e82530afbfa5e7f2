#include <gtest/gtest.h>

#include "json_helpers.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/config/codecs.hpp"

namespace vantro::config {
namespace {

using testing::J;

TEST(RecordsJson, WrittenFormsLeaveOutUnsetKeys) {
  ModelSettings model;
  model.display_name = "Mine";
  EXPECT_EQ(codec::write_json(model),
            R"({"display_name":"Mine","default_params":{},"no_think_params":{},"quotas":[]})");

  QuotaConfig quota;
  quota.label = "monthly";
  quota.window = CalendarWindow{QuotaPeriod::Month};
  quota.limit = 10000;
  EXPECT_EQ(
      codec::write_json(quota),
      R"({"label":"monthly","metric":"requests","window":{"kind":"calendar","period":"month","timezone":"UTC","week_start":"mon","anchor_day":1},"limit":10000.0})");

  ProviderSettings provider;
  EXPECT_EQ(codec::write_json(provider), R"({"wiring":{},"default_params":{},"quotas":[],"models":{},"enabled":true})");

  GenericOpenAiDialect dialect;
  dialect.effort_map[Effort::High] = J(R"({"b":1})");
  dialect.effort_map[Effort::Low] = J(R"({"a":1})");
  dialect.usage_fields.input_includes_cache = true;
  EXPECT_EQ(
      codec::write_json(dialect),
      R"({"think_tags":false,"effort_map":{"low":{"a":1},"high":{"b":1}},"usage_fields":{"input_includes_cache":true}})");

  ThinkingCapability thinking{true, false, {}, false};
  EXPECT_EQ(codec::write_json(thinking), R"({"supported":true,"can_disable":false,"budget":false})");

  RoleSettings role;
  role.models = {"light"};
  EXPECT_EQ(codec::write_json(role), R"({"models":["light"],"params":{},"thinking":null})");
}

TEST(RecordsJson, CostSectionIsWrittenWithEveryKey) {
  EXPECT_EQ(codec::write_json(CostConfig{}), R"({"display_currency":"USD","rates":[]})");
  EXPECT_EQ(codec::write_json(CostConfig{"CNY", {{"USD", "CNY", 7}}}),
            R"({"display_currency":"CNY","rates":[{"from":"USD","to":"CNY","rate":7.0}]})");
}

TEST(RecordsJson, ReadBackUnchanged) {
  ProviderSettings provider;
  provider.sdk = Sdk::OpenAiGeneric;
  provider.generic = GenericOpenAiDialect{};
  provider.generic->thinking_off = J(R"({"reasoning_effort":"none"})");
  provider.generic->effort_map[Effort::Max] = J("{}");
  provider.wiring.query["api-version"] = "1";
  provider.models["m"].quotas.push_back(QuotaConfig{"q", QuotaMetric::CostUsd, "USD", RollingWindow{168}, 50, 0.8, {}});
  provider.models["m"].thinking = ThinkingCapability{true, true, {Effort::Low, Effort::Low}, true};
  auto back = codec::read_json<ProviderSettings>(codec::write_json(provider));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, provider);

  auto bad = codec::read_json<GenericOpenAiDialect>(R"({"effort_map":{"ultra":{}}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text().find("unknown variant `ultra`"), std::string::npos) << bad.error().text();
}

}  // namespace
}  // namespace vantro::config
