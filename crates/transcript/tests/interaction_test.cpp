#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vantro/codec/writer.hpp"
#include "vantro/transcript/entry_builders.hpp"
#include "vantro/transcript/interaction.hpp"
#include "json_doc.hpp"

namespace vantro::transcript {
namespace {

using testing::doc;

// Writes each value, compares with its text, and reads the text back to the same value.
template <class T>
void expect_written(const std::vector<std::pair<T, std::string>>& rows) {
  for (const auto& [value, text] : rows) {
    EXPECT_EQ(codec::to_json(value.serialize()), text);
    auto back = T::deserialize(doc(text));
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, value) << text;
  }
}

TEST(InteractionBody, WritesEachVariantAndReadsItBack) {
  using namespace interaction_body;
  common::Form form = common::Form::single_select("后台任务仍在运行", "action", {{"wait", "Wait"}});
  form.message = "m";
  form.cancel_label = "";
  expect_written<InteractionBody>({
      {Permission{"shell", "ls", "why", {}, {}, std::nullopt},
       R"({"type":"permission","tool":"shell","args_preview":"ls","reason":"why","offered_scopes":[]})"},
      {Permission{"shell", "ls", "why", {"c1"}, {GrantScope::Once, GrantScope::Global}, "rule"},
       R"({"type":"permission","tool":"shell","args_preview":"ls","reason":"why","caveats":["c1"],)"
       R"("offered_scopes":["once","global"],"grant_preview":"rule"})"},
      {EnvPassthrough{"sk", {}, {GrantScope::Session}},
       R"({"type":"env_passthrough","skill":"sk","vars":[],"offered_scopes":["session"]})"},
      {form,
       R"({"type":"form","title":"后台任务仍在运行","message":"m","fields":[{"key":"action","label":"","required":true,)"
       R"("control":{"control":"select","options":[{"value":"wait","label":"Wait"}]}}],"cancel_label":""})"},
  });
}

TEST(InteractionDecision, WritesEachVariantAndReadsItBack) {
  using namespace interaction_decision;
  common::FormAnswer answer;
  answer.values["b"] = common::FieldValue::Bool{true};
  answer.values["a"] = common::FieldValue::Choices{{"x"}};
  expect_written<InteractionDecision>({
      {Allow{GrantScope::Turn, std::nullopt}, R"({"type":"allow","scope":"turn"})"},
      {Allow{GrantScope::Workspace, DecisionSource::DeepModel},
       R"({"type":"allow","scope":"workspace","source":"deep_model"})"},
      {Deny{}, R"({"type":"deny"})"},
      {Deny{""}, R"({"type":"deny","reason":""})"},
      {answer,
       R"({"type":"submitted","values":{"a":{"kind":"choices","value":["x"]},"b":{"kind":"bool","value":true}}})"},
      {Cancelled{}, R"({"type":"cancelled"})"},
  });
}

TEST(InteractionRecords, ReadTagAnywhereAndRefuseUnknownOrMissingTags) {
  auto allow = InteractionDecision::deserialize(doc(R"({"scope":"once","type":"allow"})"));
  ASSERT_TRUE(allow.has_value()) << allow.error().message();
  EXPECT_EQ(*allow, InteractionDecision(interaction_decision::Allow{GrantScope::Once, std::nullopt}));
  const std::vector<std::pair<std::string, InteractionDecision>> decisions = {
      {R"(["deny"])", interaction_decision::Deny{}},
      {R"({"type":"allow","scope":"session","source":null})",
       interaction_decision::Allow{GrantScope::Session, std::nullopt}},
      {R"({"type":"allow","scope":{"once":null}})", interaction_decision::Allow{GrantScope::Once, std::nullopt}},
      {R"({"type":"submitted","values":{}})", common::FormAnswer{}},
  };
  for (const auto& [input, decision] : decisions) {
    auto got = InteractionDecision::deserialize(doc(input));
    ASSERT_TRUE(got.has_value()) << input << ": " << got.error().message();
    EXPECT_EQ(*got, decision) << input;
  }
  auto cancelled = InteractionDecision::deserialize(doc(R"({"reason":"x","type":"cancelled"})"));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message();
  EXPECT_TRUE(std::holds_alternative<interaction_decision::Cancelled>(*cancelled));
  auto field = InteractionBody::deserialize(doc(
      R"({"fields":[{"control":{"rows":3,"control":"textarea"},"label":"L","key":"k"}],"title":"t","type":"form"})"));
  ASSERT_TRUE(field.has_value()) << field.error().message();
  const auto& form = std::get<common::Form>(*field);
  ASSERT_EQ(form.fields.size(), 1u);
  EXPECT_FALSE(form.fields[0].required);
  EXPECT_EQ(std::get<common::Control::Textarea>(form.fields[0].control).rows, 3);

  const std::vector<std::pair<std::string, std::string>> decision_failures = {
      {R"({"type":"Allow","scope":"once"})",
       "unknown variant `Allow`, expected one of `allow`, `deny`, `submitted`, `cancelled`"},
      {R"({"scope":"once"})", "missing field `type`"},
      {R"({"type":"allow","scope":"forever"})",
       "unknown variant `forever`, expected one of `once`, `turn`, `session`, `workspace`, `global`"},
      {R"({"type":"submitted","values":{"a":{"kind":"text"}}})", "missing field `value`"},
      {R"("allow")", "invalid type: string \"allow\", expected internally tagged enum InteractionDecision"},
      {R"({"type":0,"scope":"once"})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"type":"allow","scope":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":"allow","scope":3})", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& [input, text] : decision_failures) {
    auto got = InteractionDecision::deserialize(doc(input));
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().message(), text) << input;
  }
  auto short_permission = InteractionBody::deserialize(doc(R"(["permission","t","a","r"])"));
  ASSERT_FALSE(short_permission.has_value());
  EXPECT_EQ(short_permission.error().message(),
            "invalid length 4, expected struct variant InteractionBody::Permission with 6 elements");
  EXPECT_FALSE(InteractionDecision::deserialize(doc(R"(["cancelled",1])")).has_value());

  auto body = InteractionBody::deserialize(doc(R"({"type":"form","title":"t","fields":[{"key":"k","label":"",)"
                                               R"("control":{"control":"slider"}}]})"));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message(),
            "unknown variant `slider`, expected one of `input`, `textarea`, `select`, `multi_select`, `confirm`, "
            "`number`, `path`");
}

TEST(InteractionEntries, RequestAndResponseData) {
  const InteractionBody body = interaction_body::EnvPassthrough{"s", {"HOME"}, {}};
  auto request = interaction_request_data({}, {}, 2, "i1", body, std::nullopt);
  EXPECT_EQ(request.kind, EntryKind::InteractionRequest);
  EXPECT_EQ(codec::to_json(request.data),
            R"({"interaction_id":"i1","body":{"type":"env_passthrough","skill":"s","vars":["HOME"],)"
            R"("offered_scopes":[]}})");
  auto for_call = interaction_request_data({}, {}, 2, "i1", body, "c1");
  EXPECT_EQ(codec::to_json(*for_call.data.find("call_id")), R"("c1")");

  auto response = interaction_response_data({}, {}, 3, "i1", interaction_decision::Cancelled{});
  EXPECT_EQ(response.kind, EntryKind::InteractionResponse);
  EXPECT_EQ(response.turn_seq, 3);
  EXPECT_EQ(codec::to_json(response.data), R"({"interaction_id":"i1","decision":{"type":"cancelled"}})");
}

}  // namespace
}  // namespace vantro::transcript
