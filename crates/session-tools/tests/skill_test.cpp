// skill against a small catalogue: name clean-up, the offered names and the loaded record.
#include <gtest/gtest.h>

#include "vantro/session_tools/tools.hpp"
#include "vantro/testing/tool_fixture.hpp"

namespace vantro::session_tools::testing {
namespace {

class Catalogue final : public tool_api::SkillLoader {
 public:
  std::vector<std::string> list_names() const override { return names; }
  std::expected<tool_api::LoadedSkill, std::string> load(std::string_view name) override {
    loads.emplace_back(name);
    if (name == "broken") return std::unexpected("读不了 /s/broken/SKILL.md：permission denied");
    return tool_api::LoadedSkill{std::string(name), "rev", "the body", "/s/" + std::string(name) + "/SKILL.md"};
  }
  std::vector<std::string> names{"deploy", "review", "broken"};
  std::vector<std::string> loads;
};

class SkillTool : public tool_api::testing::ToolFixture<session_tools> {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    ctx_.skills = catalogue_;
  }
  std::shared_ptr<Catalogue> catalogue_ = std::make_shared<Catalogue>();
};

TEST_F(SkillTool, LoadsTheNamedSkillAndPassesTheRecordOn) {
  auto out = call("skill", R"({"name":" /review "})");
  EXPECT_EQ(out.outcome, tool_api::ToolOutcome::Ok);
  EXPECT_EQ(text_of(out), "Loaded skill \"review\" from /s/review/SKILL.md. Follow the loaded procedure now.");
  ASSERT_TRUE(out.skill_load);
  EXPECT_EQ(*out.skill_load, (tool_api::SkillLoadRecord{"review", "", "rev", "the body", "/s/review/SKILL.md"}));

  EXPECT_EQ(text_of(call("skill", R"({"name":"deploy","args":"prod \"eu\""})")),
            "Loaded skill \"deploy\" from /s/deploy/SKILL.md. Follow the loaded procedure now with arguments "
            "\"prod \\\"eu\\\"\".");
  EXPECT_EQ(text_of(call("skill", R"({"name":"deploy","args":""})")),
            "Loaded skill \"deploy\" from /s/deploy/SKILL.md. Follow the loaded procedure now with arguments \"\".");
}

TEST_F(SkillTool, RefusalsNameWhatIsOffered) {
  struct Case {
    std::string args;
    std::string text;
  };
  const std::vector<Case> cases{
      {R"({"name":" / "})", "name is required"},
      {R"({"name":"Review"})", "no skill named \"Review\". Available: deploy, review, broken"},
      {R"({"name":"broken"})", "skill \"broken\": 读不了 /s/broken/SKILL.md：permission denied"},
  };
  for (const Case& c : cases) {
    auto out = call("skill", c.args);
    EXPECT_EQ(out.outcome, tool_api::ToolOutcome::Failed) << c.args;
    EXPECT_EQ(text_of(out), c.text);
    EXPECT_FALSE(out.skill_load);
  }
  EXPECT_EQ(catalogue_->loads, std::vector<std::string>{"broken"});
  catalogue_->names.clear();
  EXPECT_EQ(text_of(call("skill", R"({"name":"c"})")), "no skill named \"c\". Available: (none installed)");

  ctx_.skills.reset();
  EXPECT_EQ(text_of(call("skill", R"({"name":"  "})")), "name is required");
  EXPECT_EQ(error_of("skill", R"({"name":"deploy"})"),
            "not available in this run: skills are not available in this run");
  EXPECT_EQ(error_of("skill", R"({"args":"x"})").rfind("invalid arguments: missing field `name`", 0), 0u);
}

}  // namespace
}  // namespace vantro::session_tools::testing
