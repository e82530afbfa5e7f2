// ask_user against a scripted user interface: the form it shows and how each kind of answer reads back.
#include <gtest/gtest.h>

#include "vantro/session_tools/tools.hpp"
#include "vantro/testing/tool_fixture.hpp"
#include "vantro/tool_api/ask_user.hpp"

namespace vantro::session_tools::testing {
namespace {

using FV = common::FieldValue;
namespace decision = transcript::interaction_decision;

class ScriptedUi final : public tool_api::InteractionHandle {
 public:
  std::expected<tool_api::InteractionDecision, std::string> request(const tool_api::InteractionRequest& r) override {
    forms.push_back(std::get<common::Form>(r.body));
    return answer;
  }
  std::expected<tool_api::InteractionDecision, std::string> answer =
      tool_api::InteractionDecision{decision::Cancelled{}};
  std::vector<common::Form> forms;
};

tool_api::InteractionDecision answered(FV value) {
  common::FormAnswer answer;
  answer.values["answer"] = std::move(value);
  return tool_api::InteractionDecision{std::move(answer)};
}

class AskUser : public tool_api::testing::ToolFixture<session_tools> {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    ctx_.interaction = ui_;
  }
  std::shared_ptr<ScriptedUi> ui_ = std::make_shared<ScriptedUi>();
};

TEST_F(AskUser, TheFormHasOneRequiredFieldWithTheControlOfTheResponseType) {
  ui_->answer = answered(FV::Text{" blue "});
  auto out = call("ask_user", R"({"question":"  Which colour? ","options":["a"],"placeholder":"e.g. red"})");
  EXPECT_EQ(out.outcome, tool_api::ToolOutcome::Ok);
  EXPECT_EQ(text_of(out), "blue");
  ASSERT_EQ(ui_->forms.size(), 1u);
  const common::Form& text_form = ui_->forms[0];
  EXPECT_EQ(text_form.title, "Which colour?");
  ASSERT_EQ(text_form.fields.size(), 1u);
  EXPECT_EQ(text_form.fields[0].key, "answer");
  EXPECT_EQ(text_form.fields[0].label, "Which colour?");
  EXPECT_TRUE(text_form.fields[0].required);
  const common::Control input = common::Control::Input{std::nullopt, "e.g. red", std::nullopt};
  EXPECT_EQ(text_form.fields[0].control, input);

  ui_->answer = answered(FV::Choice{" b "});
  EXPECT_EQ(text_of(call("ask_user", R"({"question":"q","response_type":"select","options":["a"," b "]})")), "b");
  const std::vector<common::Choice> offered{{"a", "a", std::nullopt}, {" b ", " b ", std::nullopt}};
  const common::Control select = common::Control::Select{offered, std::nullopt, true};
  EXPECT_EQ(ui_->forms[1].fields[0].control, select);

  ui_->answer = answered(FV::Choices{{"a", " b "}});
  EXPECT_EQ(text_of(call("ask_user", R"({"question":"q","response_type":"multi_select","options":["a"," b "]})")),
            "a\n b");
  const common::Control multi = common::Control::MultiSelect{offered, {}, {}, {}};
  EXPECT_EQ(ui_->forms[2].fields[0].control, multi);
}

TEST_F(AskUser, AnswersReadByResponseType) {
  struct Case {
    std::string response_type;
    tool_api::InteractionDecision answer;
    tool_api::ToolOutcome outcome;
    std::string text;
  };
  const std::string typed = "green (the user typed this as a custom answer — not one of the options you offered)";
  const std::string empty = "the user submitted an empty answer";
  const std::vector<Case> cases{
      {"select", answered(FV::Text{"green"}), tool_api::ToolOutcome::Ok, typed},
      {"select", answered(FV::Text{"  "}), tool_api::ToolOutcome::Failed, empty},
      {"select", answered(FV::Bool{true}), tool_api::ToolOutcome::Failed, empty},
      {"multi_select", answered(FV::Choices{}), tool_api::ToolOutcome::Failed, empty},
      {"multi_select", answered(FV::Choice{"a"}), tool_api::ToolOutcome::Failed, empty},
      // A value that does not fit the control is dropped by the form check.
      {"text", answered(FV::Choice{"a"}), tool_api::ToolOutcome::Failed, empty},
      {"text", answered(FV::Number{2}), tool_api::ToolOutcome::Failed, empty},
      {"text", tool_api::InteractionDecision{common::FormAnswer{}}, tool_api::ToolOutcome::Failed, empty},
      {"text", tool_api::InteractionDecision{decision::Cancelled{}}, tool_api::ToolOutcome::Failed,
       "the user did not answer. Do not assume one silently: either continue and state the assumption you are "
       "making, or stop and explain what you need."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response_type + " -> " + c.text);
    ui_->answer = c.answer;
    auto out = call("ask_user", R"({"question":"q","options":["a","b"],"response_type":")" + c.response_type + "\"}");
    EXPECT_EQ(out.outcome, c.outcome);
    EXPECT_EQ(text_of(out), c.text);
  }
}

TEST_F(AskUser, ChecksComeBeforeTheUserIsAskedAndFailuresKeepTheirKind) {
  const std::vector<std::pair<std::string, std::string>> refused{
      {R"({"question":"  "})", "question is required"},
      {R"({"question":"q","response_type":"select"})",
       "options is required when response_type is select or multi_select"},
      {R"({"question":"q","options":["a"," "]})", "options must not contain empty choices"},
  };
  for (const auto& [args, text] : refused) {
    auto out = call("ask_user", args);
    EXPECT_EQ(out.outcome, tool_api::ToolOutcome::Failed) << args;
    EXPECT_EQ(text_of(out), text);
  }
  EXPECT_TRUE(ui_->forms.empty());
  EXPECT_EQ(error_of("ask_user", R"({"question":"q","response_type":"radio"})").rfind("invalid arguments: ", 0), 0u);

  ui_->answer = std::unexpected(std::string("window closed"));
  EXPECT_EQ(error_of("ask_user", R"({"question":"q"})"), "window closed");
  ctx_.interaction.reset();
  EXPECT_EQ(text_of(call("ask_user", R"({"question":" "})")), "question is required");
  EXPECT_EQ(error_of("ask_user", R"({"question":"q"})"),
            "not available in this run: asking the user requires an attached UI");
}

}  // namespace
}  // namespace vantro::session_tools::testing
