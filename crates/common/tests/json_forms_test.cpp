#include <gtest/gtest.h>

#include "vantro/common/cost_json.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/ids_json.hpp"

namespace vantro::common {
namespace {

using codec::read_json;
using codec::write_json;

TEST(JsonForms, IdsAreStringsInTheCanonicalForm) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  auto id = read_json<SessionId>("\"{67E55044-10B1-426F-9247-BB680E5FE0C8}\"");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(write_json(*id), "\"" + canonical + "\"");

  auto doc = codec::parse_json("[\"urn:uuid:" + canonical + "\"]").value();
  auto from_doc = codec::read_document<std::vector<TurnId>>(doc);
  ASSERT_TRUE(from_doc) << from_doc.error().message();
  EXPECT_EQ(from_doc->at(0).to_string(), canonical);

  struct Case {
    std::string json, message;
  };
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"\"nope\"", "malformed SessionId: \"nope\" at line 1 column 6"},
      {"\"a\\nb\"", "malformed SessionId: \"a\\nb\" at line 1 column 6"},
  };
  for (const auto& c : cases) {
    auto r = read_json<SessionId>(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.message) << c.json;
  }
  auto tree = codec::read_document<EntryId>(codec::parse_json("{}").value());
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message(), "invalid type: map, expected a string");
  auto bad_tree = codec::read_document<EntryId>(codec::parse_json("\"x\"").value());
  ASSERT_FALSE(bad_tree);
  EXPECT_EQ(bad_tree.error().message(), "malformed EntryId: \"x\"");
}

TEST(JsonForms, CostTotalWritesItsKeysInOrderAndLeavesOutAnEmptyList) {
  CostTotal total{2, "USD", CostSource::ProviderReported, {{300, "JPY"}}};
  const std::string text =
      R"({"amount":2.0,"currency":"USD","source":"provider_reported","unconverted":[{"amount":300.0,"currency":"JPY"}]})";
  EXPECT_EQ(write_json(total), text);
  EXPECT_EQ(read_json<CostTotal>(text).value(), total);

  CostTotal plain{1.5, "CNY", CostSource::Estimated, {}};
  EXPECT_EQ(write_json(plain), R"({"amount":1.5,"currency":"CNY","source":"estimated"})");
  EXPECT_EQ(read_json<CostTotal>(write_json(plain)).value(), plain);

  auto bad = read_json<CostSource>("\"Estimated\"");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("unknown variant `Estimated`"), std::string::npos) << bad.error().message();
}

}  // namespace
}  // namespace vantro::common
