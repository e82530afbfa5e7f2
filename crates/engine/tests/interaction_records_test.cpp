// The JSON forms of interaction bodies and decisions as the engine's events carry them.
#include <gtest/gtest.h>

#include <limits>

#include "vantro/codec/codec.hpp"
#include "vantro/common/form_json.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::engine {
namespace {

using namespace transcript;

TEST(InteractionRecords, WrittenForms) {
  interaction_body::Permission permission;
  permission.tool = "shell";
  common::Form form = common::Form::single_select("预算已超", "action", {{.value = "stop", .label = "Stop"}});
  common::FormAnswer answer;
  answer.values["b"] = common::FieldValue{common::field_value::Number{std::numeric_limits<double>::infinity()}};
  answer.values["a"] = common::FieldValue{common::field_value::Bool{true}};
  struct Case {
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {codec::to_json(InteractionBody{permission}.serialize()),
       R"({"type":"permission","tool":"shell","args_preview":"","reason":"","offered_scopes":[]})"},
      {codec::to_json(InteractionBody{interaction_body::EnvPassthrough{.skill = "s"}}.serialize()),
       R"({"type":"env_passthrough","skill":"s","vars":[],"offered_scopes":[]})"},
      {codec::to_json(InteractionBody{form}.serialize()),
       R"({"type":"form","title":"预算已超","fields":[{"key":"action","label":"","required":true,)"
       R"("control":{"control":"select","options":[{"value":"stop","label":"Stop"}]}}]})"},
      {codec::write_json(common::Control{common::control::Confirm{}}), R"({"control":"confirm"})"},
      {codec::write_json(common::Control{common::control::Number{}}), R"({"control":"number","integer":false})"},
      {codec::write_json(common::Control{common::control::Path{}}),
       R"({"control":"path","directory":false,"must_exist":false})"},
      {codec::to_json(InteractionDecision{interaction_decision::Cancelled{}}.serialize()), R"({"type":"cancelled"})"},
      {codec::to_json(InteractionDecision{interaction_decision::Allow{.scope = GrantScope::Workspace}}.serialize()),
       R"({"type":"allow","scope":"workspace"})"},
      {codec::to_json(InteractionDecision{answer}.serialize()),
       R"({"type":"submitted","values":{"a":{"kind":"bool","value":true},"b":{"kind":"number","value":null}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(InteractionRecords, ReadingIsStrictAboutTagsButNotAboutKeyOrder) {
  auto upper = InteractionDecision::deserialize(must(codec::parse_json(R"({"type":"Allow","scope":"once"})")));
  EXPECT_FALSE(upper.has_value());
  auto value_first = codec::read_json<common::FieldValue>(R"({"value":"x","kind":"choice"})");
  ASSERT_TRUE(value_first.has_value());
  EXPECT_EQ(*value_first, common::FieldValue{common::field_value::Choice{"x"}});
}

}  // namespace
}  // namespace vantro::engine
