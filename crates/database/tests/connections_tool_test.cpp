// The connections tool: every kind in order, availability states, and nothing of a configuration or
// credential in the listing.
#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::database {
namespace {

using test_support::connection;
using test_support::text_of;

TEST(ConnectionsTool, ListsEveryKindWithSafeMetadataOnly) {
  auto source = std::make_shared<test_support::FixedSource>();
  auto pg = connection("postgresql", R"({"host":"db.internal","database":"d","user":"u"})");
  pg.credential_configured = true;
  pg.secret = "hunter2";
  auto prod = connection("postgresql", R"({"host":"h","database":"d","user":"u"})");
  prod.environment = ManagedResourceEnvironment::production;
  prod.credential_configured = true;
  auto bucket = connection("s3", R"({"bucket":"b"})", {"list"});
  bucket.kind = ManagedResourceKind::object_storage;
  bucket.enabled = false;
  source->connections = {bucket, pg, prod};
  auto tool = make_connections_tool(source);
  tool_api::ToolContext context;

  auto all = tool->execute(context, "  ");
  ASSERT_TRUE(all) << all.error().message();
  const std::string text = all->joined_text();
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("db.internal"), std::string::npos);
  auto doc = must(codec::parse_json(text));
  const auto& resources = doc.find("resources")->as_array();
  ASSERT_EQ(resources.size(), 3u);
  EXPECT_EQ(resources[0].find("agent_access")->as_string(), "available");
  EXPECT_EQ(resources[1].find("agent_access")->as_string(), "blocked_production");
  EXPECT_EQ(resources[2].find("kind")->as_string(), "object_storage");
  EXPECT_EQ(resources[2].find("agent_access")->as_string(), "disabled");
  EXPECT_EQ(codec::to_json(doc.find("policy")->as_string()),
            "\"Only enabled, non-production resources assigned to this workspace may be resolved.\"");

  auto storage = tool->execute(context, R"({"kind":"object_storage"})");
  ASSERT_TRUE(storage);
  EXPECT_EQ(must(codec::parse_json(storage->joined_text())).find("resources")->as_array().size(), 1u);

  for (std::string_view bad : {R"({"kind":"s3"})", R"({"kind":"Database"})", R"({"kind":"database","host":"x"})"}) {
    auto refused = tool->execute(context, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().is<tool_api::ToolError::InvalidArguments>());
    EXPECT_NE(refused.error().message().find("Invalid/non-canonical examples:"), std::string::npos);
  }
  EXPECT_FALSE(make_connections_tool(unwired_connection_source())->is_available());
}

}  // namespace
}  // namespace vantro::database
