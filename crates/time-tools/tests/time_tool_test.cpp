// The time tool: definition and guidance, argument errors with guidance, the field checks of each
// operation and their failure texts, and the shape of every answer.

#include <gtest/gtest.h>

#include <ctime>

#include "vantro/codec/writer.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/time_tools/tool.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::time_tools {
namespace {

tool_api::ToolResult call(std::string_view arguments) {
  tool_api::ToolContext context;
  return time_tools().front()->execute(context, arguments);
}

// "ok: text", "failed: text" or "error: message".
std::string reply(std::string_view arguments) {
  auto r = call(arguments);
  if (!r) return "error: " + r.error().message();
  EXPECT_EQ(r->content.size(), 1u);
  return std::string(r->outcome == tool_api::ToolOutcome::Ok ? "ok: " : "failed: ") + r->joined_text();
}

TEST(TimeTool, DefinitionAndFlags) {
  const auto tool = time_tools().front();
  EXPECT_EQ(tool->identity().name, "time");
  EXPECT_FALSE(tool->modifies_workspace());
  EXPECT_FALSE(tool->is_deferred());
  const auto def = tool->definition();
  const std::string schema = codec::to_json(def.input_schema);
  EXPECT_TRUE(schema.starts_with(R"({"type":"object","properties":{"operation":{"type":"string","description":"now )"))
      << schema;
  EXPECT_NE(
      schema.find(R"("enum":["now","convert","difference","add","date_info","business_days","add_business_days"]})"),
      std::string::npos);
  EXPECT_TRUE(schema.ends_with(R"("amount":{"type":"integer","description":"Signed business-day count for )"
                               R"(add_business_days"}},"required":["operation"],"additionalProperties":false})"));
  ASSERT_TRUE(tool->guidance());
  EXPECT_EQ(tool->guidance()->avoid.front().fix, "use an unambiguous IANA timezone");
}

TEST(TimeTool, ReaderFailuresAreInvalidArgumentsWithGuidance) {
  for (const char* args : {R"({"operation":"yesterday"})", "{}", R"({"operation":"now","amount":4294967296})",
                           R"({"operation":"now","operation":"now"})", "[1,2]"}) {
    SCOPED_TRACE(args);
    auto r = call(args);
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<tool_api::ToolError::InvalidArguments>());
    EXPECT_NE(r.error().message().find("\nExpected workflow: Use IANA timezone names"), std::string::npos)
        << r.error().message();
  }
  const std::string unknown = call(R"({"operation":"yesterday"})").error().message();
  EXPECT_NE(unknown.find("expected one of `now`, `convert`, `difference`, `add`, `date_info`, `business_days`, "
                         "`add_business_days`"),
            std::string::npos)
      << unknown;
  // Keys the tool does not know are skipped.
  EXPECT_TRUE(reply(R"({"operation":"now","colour":"red"})").starts_with("ok: {"));
}

TEST(TimeTool, FieldChecksInOrder) {
  struct Case {
    const char* args;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"operation":"now","timezone":"CST"})", "failed: CST is not a valid IANA timezone"},
      {R"({"operation":"business_days","timezone":"CST","start":"2026-01-05","end":"2026-01-06"})",
       "failed: CST is not a valid IANA timezone"},
      {R"({"operation":"convert","datetime":"2026-01-01T00:00:00Z"})",
       "failed: timezone is required for convert (for example `Asia/Shanghai`)"},
      {R"({"operation":"convert","datetime":"soon"})",
       "failed: soon is not a valid RFC 3339 timestamp: input contains invalid characters"},
      {R"({"operation":"convert","timezone":"UTC","datetime":"   "})", "failed: datetime is required"},
      {R"({"operation":"difference","start":"2026-01-01T00:00:00Z"})", "failed: end is required"},
      {R"({"operation":"difference"})", "failed: start is required"},
      {R"({"operation":"add","datetime":"2026-01-01T00:00:00Z"})", "failed: duration is required for add"},
      {R"({"operation":"add","datetime":"2026-01-01T00:00:00Z","duration":{}})",
       "failed: duration must contain at least one non-zero component"},
      {R"({"operation":"add","datetime":"2026-01-01T00:00:00Z","duration":{"fortnights":2}})",
       "failed: duration must contain at least one non-zero component"},
      {R"({"operation":"add_business_days","datetime":"2026-01-09"})",
       "failed: amount is required for add_business_days"},
      {R"({"operation":"business_days","start":"2026-01-05"})", "failed: end is required"},
      {R"({"operation":"date_info","datetime":""})",
       "failed:  is not a valid RFC 3339 timestamp: premature end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(reply(c.args), c.reply);
  }
}

TEST(TimeTool, AnswersAreCompactJson) {
  EXPECT_EQ(reply(R"({"operation":"convert","timezone":"Asia/Shanghai","datetime":"2026-01-01T00:00:00Z"})"),
            R"(ok: {"datetime":"2026-01-01T08:00:00+08:00","date":"2026-01-01","time":"08:00:00",)"
            R"("timezone":"Asia/Shanghai","utc_offset":"+08:00","utc":"2026-01-01T00:00:00+00:00",)"
            R"("unix_seconds":1767225600})");
  EXPECT_NE(
      reply(R"({"operation":"add_business_days","datetime":"2026-01-09","amount":0})").find(R"("result":"2026-01-09")"),
      std::string::npos);
  EXPECT_NE(reply(R"({"operation":"now","timezone":"Asia/Shanghai"})")
                .find(R"("timezone":"Asia/Shanghai","utc_offset":"+08:00")"),
            std::string::npos);
  vantro::testing::ScopedEnv tz("TZ", "America/New_York");
  tzset();
  const std::string now = reply(R"({"operation":"now"})");
  EXPECT_NE(now.find(R"("timezone":"local")"), std::string::npos) << now;
  EXPECT_NE(reply(R"({"operation":"date_info"})").find(R"("iso_week":)"), std::string::npos);
  // The array form names the seven keys in order.
  EXPECT_NE(reply(R"(["business_days",null,null,"2026-01-05","2026-01-12",null,null])").find(R"("business_days":5)"),
            std::string::npos);
}

}  // namespace
}  // namespace vantro::time_tools
