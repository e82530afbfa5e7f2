// Tool summaries: first description line within 200 characters, availability and groups as the tools
// answer them, in name order.

#include "vantro/engine/tool_catalog.hpp"

#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/wire_cases.hpp"

using vantro::testing::must;

namespace vantro::engine {
namespace {

class Described final : public tool_api::Tool {
 public:
  Described(std::string name, std::string description, bool available, std::optional<std::string_view> group)
      : name_(std::move(name)), description_(std::move(description)), available_(available), group_(group) {}
  tool_api::ToolIdentity identity() const override {
    return {name_, tool_api::kMcpSource, tool_api::ToolEffect::ReadOnly};
  }
  bool is_available() const override { return available_; }
  std::optional<std::string_view> extension_group() const override { return group_; }
  tool_api::ToolDefinition definition() const override { return {"ignored", description_, {}}; }
  tool_api::ToolResult execute(const tool_api::ToolContext&, std::string_view) const override {
    return std::unexpected(tool_api::ToolError::failed("unused"));
  }

 private:
  std::string name_, description_;
  bool available_;
  std::optional<std::string_view> group_;
};

TEST(ToolCatalogTest, DescriptionsKeepTheirFirstLineWithinTwoHundredCharacters) {
  std::string chinese;
  for (int i = 0; i < 250; ++i) chinese += "工";
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "工";
  struct Case {
    std::string in, out;
  } cases[] = {{"first\r\nsecond", "first"}, {"only line", "only line"},        {"", ""},
               {"a\rb\nc", "a\rb"},          {chinese + "\nmore", two_hundred}, {"\nx", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(first_description_line(c.in), c.out);
  }
}

TEST(ToolCatalogTest, ListsEveryToolInNameOrderAsItAnswersNow) {
  tool_api::ToolSet set;
  set.insert(std::make_shared<Described>("media_info", "Probe media.\nMore.", false, "media"));
  set.insert(std::make_shared<Described>("grep", "Search.", true, std::nullopt));
  ToolCatalog catalog(set.tools());
  auto list = catalog.tool_list();
  VANTRO_ASSERT_OK(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "grep");
  EXPECT_TRUE((*list)[0].available);
  EXPECT_EQ((*list)[0].runtime_group, std::nullopt);
  EXPECT_EQ((*list)[0].source, "mcp");
  EXPECT_EQ((*list)[1].description, "Probe media.");
  EXPECT_FALSE((*list)[1].available);
  EXPECT_EQ((*list)[1].runtime_group, "media");
  EXPECT_TRUE(must(ToolCatalog({}).tool_list()).empty());
}

// The reply a daemon sends and a remote desktop reads.
TEST(ToolInfoRecord, WrittenAndReadAsTheListReply) {
  using vantro::testing::expect_round_trip;
  using vantro::testing::reply_refusal;
  expect_round_trip(api::ToolInfo{"a", "b", "c", true, std::nullopt},
                    R"({"name":"a","description":"b","source":"c","available":true})");
  expect_round_trip(api::ToolInfo{"a", "b", "mcp", false, "media"},
                    R"({"name":"a","description":"b","source":"mcp","available":false,"runtime_group":"media"})");
  auto with_null = codec::read_json<api::ToolInfo>(
      R"({"name":"a","description":"b","source":"c","available":true,"runtime_group":null})");
  ASSERT_TRUE(with_null) << with_null.error().message();
  EXPECT_FALSE(with_null->runtime_group);
  auto short_array = codec::read_json<std::vector<api::ToolInfo>>(R"([["a","b","c",true]])");
  ASSERT_TRUE(short_array) << short_array.error().message();
  EXPECT_EQ(short_array->at(0).name, "a");
  EXPECT_EQ(reply_refusal<api::ToolInfo>(R"({"name":"a","description":"b","source":"c"})"),
            "missing field `available`");
}

}  // namespace
}  // namespace vantro::engine
