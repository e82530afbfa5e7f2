#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vantro/telemetry/logging.hpp"
#include "vantro/testing/log_capture.hpp"
#include "vantro/tool_api/ask_user.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::tool_api {
namespace {

class ScriptedUi final : public InteractionHandle {
 public:
  explicit ScriptedUi(std::expected<InteractionDecision, std::string> answer) : answer_(std::move(answer)) {}
  std::expected<InteractionDecision, std::string> request(const InteractionRequest& request) override {
    requests.push_back(request);
    return answer_;
  }
  std::vector<InteractionRequest> requests;

 private:
  std::expected<InteractionDecision, std::string> answer_;
};

common::Form number_form() {
  common::Form form;
  form.title = "How many?";
  form.fields.push_back(
      common::FormField{"count", "", std::nullopt, false, common::Control{common::Control::Number{}}});
  return form;
}

ToolContext context_with(std::shared_ptr<ScriptedUi> ui) {
  ToolContext ctx;
  ctx.call_id = "call-1";
  ctx.session_id = common::SessionId::generate();
  ctx.turn_id = common::TurnId::generate();
  ctx.interaction = std::move(ui);
  return ctx;
}

InteractionDecision submitted(double value) {
  common::FormAnswer answer;
  answer.values["count"] = common::FieldValue{common::FieldValue::Number{value}};
  return InteractionDecision{answer};
}

TEST(AskUserViaUi, WithoutAnInterfaceFailsAsUnavailable) {
  ToolContext ctx;
  auto r = ask_user_via_ui(ctx, number_form());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "not available in this run: asking the user requires an attached UI");
}

TEST(AskUserViaUi, SendsOneIdentifiedRequestAndPassesDecisionsOn) {
  auto ui = std::make_shared<ScriptedUi>(InteractionDecision{transcript::interaction_decision::Cancelled{}});
  ToolContext ctx = context_with(ui);
  auto r = ask_user_via_ui(ctx, number_form());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(std::holds_alternative<transcript::interaction_decision::Cancelled>(r->value));
  ASSERT_EQ(ui->requests.size(), 1u);
  const InteractionRequest& sent = ui->requests[0];
  EXPECT_EQ(sent.interaction_id.size(), 36u);
  EXPECT_EQ(sent.interaction_id[14], '7');
  EXPECT_EQ(sent.session_id, ctx.session_id);
  EXPECT_EQ(sent.turn_id, ctx.turn_id);
  EXPECT_EQ(sent.call_id, "call-1");
  EXPECT_EQ(sent.body, transcript::InteractionBody{number_form()});

  auto failing = std::make_shared<ScriptedUi>(std::unexpected(std::string("window closed")));
  auto failed = ask_user_via_ui(context_with(failing), number_form());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<ToolError::Failed>());
  EXPECT_EQ(failed.error().message(), "window closed");
}

TEST(AskUserViaUi, SubmittedAnswersArriveCheckedAgainstTheForm) {
  auto fits = ask_user_via_ui(context_with(std::make_shared<ScriptedUi>(submitted(3))), number_form());
  ASSERT_TRUE(fits.has_value());
  const auto* ok = std::get_if<common::FormAnswer>(&fits->value);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->values.at("count"), common::FieldValue{common::FieldValue::Number{3}});

  // Reinstalls a silent logger when the test ends, so no later test writes into this one's lines.
  vantro::testing::LogCapture capture;

  auto nan = ask_user_via_ui(
      context_with(std::make_shared<ScriptedUi>(submitted(std::numeric_limits<double>::quiet_NaN()))), number_form());
  ASSERT_TRUE(nan.has_value());
  const auto* invalid = std::get_if<UserDecision::InvalidAnswer>(&nan->value);
  ASSERT_NE(invalid, nullptr);
  ASSERT_EQ(invalid->problems.size(), 1u);
  EXPECT_NE(invalid->problems[0].find("not a finite number"), std::string::npos);
  auto lines = capture.containing("form answer");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN vantro::tool_api: form answer: " + invalid->problems[0]), std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace vantro::tool_api
