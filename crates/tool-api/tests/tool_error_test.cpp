#include <gtest/gtest.h>

#include <cerrno>

#include "vantro/tool_api/deferred_guidance.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::tool_api {
namespace {

TEST(ToolError, DisplayTextsPerVariant) {
  EXPECT_EQ(ToolError::invalid_arguments("missing field `path`").message(), "invalid arguments: missing field `path`");
  EXPECT_EQ(ToolError::failed("no such task").message(), "no such task");
  EXPECT_EQ(ToolError::unavailable("asking the user requires an attached UI").message(),
            "not available in this run: asking the user requires an attached UI");
  EXPECT_EQ(ToolError::io_errno(ENOENT, "cannot open a.txt").message(), "cannot open a.txt");
  ToolError from_object = objects::ObjectError::io_text("disk gone");
  EXPECT_TRUE(from_object.is<ToolError::Objects>());
  EXPECT_EQ(from_object.message(), "disk gone");
}

TEST(DeferredGuidance, RendersHowToUseThenExamplesThenAvoidPairs) {
  DeferredGuidance bare{"when", "how", {}, {}};
  EXPECT_EQ(bare.render(), std::vector<std::string>{"how"});

  DeferredGuidance full{"when", "how", {R"({"a":1})"}, {{R"({"a":"x"})", "use a number"}}};
  EXPECT_EQ(full.render(), (std::vector<std::string>{"how", "- canonical: `{\"a\":1}`",
                                                     "- avoid: `{\"a\":\"x\"}` \u2014 use a number"}));
}

}  // namespace
}  // namespace vantro::tool_api
