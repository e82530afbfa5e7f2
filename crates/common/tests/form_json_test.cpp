#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vantro/common/form_json.hpp"

#include "vantro/codec/codec.hpp"

namespace vantro::common {
namespace {

using codec::write_json;

TEST(FormJson, ControlsLeaveOutAbsentKeysAndKeepTheAlwaysWrittenOnes) {
  const std::vector<std::pair<Control, std::string>> rows = {
      {Control::Input{}, R"({"control":"input"})"},
      {Control::Input{"", "p", 0}, R"({"control":"input","default":"","placeholder":"p","max_len":0})"},
      {Control::Textarea{std::nullopt, std::nullopt, 65535, 9}, R"({"control":"textarea","rows":65535,"max_len":9})"},
      {Control::Select{.options = {{"a", "A", "first"}, {"b", ""}}},
       R"({"control":"select","options":[{"value":"a","label":"A","description":"first"},{"value":"b","label":""}]})"},
      {Control::Select{.options = {}, .default_value = "a", .free_text = true},
       R"({"control":"select","options":[],"default":"a","free_text":true})"},
      {Control::MultiSelect{}, R"({"control":"multi_select","options":[]})"},
      {Control::MultiSelect{{}, {"a"}, 0, 2},
       R"({"control":"multi_select","options":[],"defaults":["a"],"min":0,"max":2})"},
      {Control::Confirm{}, R"({"control":"confirm"})"},
      {Control::Confirm{false}, R"({"control":"confirm","default":false})"},
      {Control::Number{}, R"({"control":"number","integer":false})"},
      {Control::Number{std::numeric_limits<double>::infinity(), -1.5, 2, true},
       R"({"control":"number","default":null,"min":-1.5,"max":2.0,"integer":true})"},
      {Control::Path{}, R"({"control":"path","directory":false,"must_exist":false})"},
  };
  for (const auto& [control, text] : rows) {
    EXPECT_EQ(write_json(control), text);
    auto back = codec::read_json<Control>(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    if (text.find("null") == std::string::npos) {
      EXPECT_EQ(*back, control) << text;
    }
  }
}

TEST(FormJson, ReadsControlsAndFieldsLeniently) {
  using Path = Control::Path;
  const std::vector<std::pair<std::string, Control>> reads = {
      {R"(["input"])", Control::Input{}},
      {R"({"max_len":80,"control":"input"})", Control::Input{.max_len = 80}},
      {R"(["textarea","a","b",5,100])", Control::Textarea{"a", "b", 5, 100}},
      {R"(["number",1,0,10,true])", Control::Number{1, 0, 10, true}},
      {R"({"control":"number","min":-2.5})", Control::Number{.min = -2.5}},
      {R"({"control":"confirm","default":null})", Control::Confirm{}},
      {R"({"control":"path","directory":true,"other":[1]})", Path{.directory = true}},
      {R"({"control":"multi_select","options":[],"min":3,"max":1})", Control::MultiSelect{{}, {}, 3, 1}},
  };
  for (const auto& [text, control] : reads) {
    auto got = codec::read_buffered<Control>(codec::buffer_json(text).value());
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, control) << text;
  }
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"control":"Input"})",
       "unknown variant `Input`, expected one of `input`, `textarea`, `select`, `multi_select`, `confirm`, `number`, "
       "`path`"},
      {R"({"control":"select"})", "missing field `options`"},
      {R"(["select"])", "invalid length 0, expected struct variant Control::Select with 3 elements"},
      {R"(["textarea","a","b",5,100,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"control":"textarea","rows":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"control":"number","integer":null})", "invalid type: null, expected a boolean"},
      {R"({"control":"confirm","default":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"control":"select","options":{}})", "invalid type: map, expected a sequence"},
      {R"({})", "missing field `control`"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Control"},
  };
  for (const auto& [text, message] : failures) {
    auto got = codec::read_buffered<Control>(codec::buffer_json(text).value());
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), message) << text;
  }

  auto field = codec::read_json<FormField>(R"({"key":"k","label":"","control":{"control":"confirm"}})");
  ASSERT_TRUE(field) << field.error().message();
  EXPECT_FALSE(field->required);
  auto null_required = codec::read_json<FormField>(R"({"key":"k","label":"","required":null,"control":["confirm"]})");
  ASSERT_FALSE(null_required);
  EXPECT_EQ(null_required.error().text(), "invalid type: null, expected a boolean");
}

TEST(FormJson, SingleSelectFormHasOneRequiredFieldWithoutDefaultOrFreeText) {
  const Form form = Form::single_select("预算已超", "action", {{"stop", "Stop"}, {"go", "Go on", "spend more"}});
  const std::string text =
      R"({"title":"预算已超","fields":[{"key":"action","label":"","required":true,"control":{"control":"select",)"
      R"("options":[{"value":"stop","label":"Stop"},{"value":"go","label":"Go on","description":"spend more"}]}}]})";
  EXPECT_EQ(write_json(form), text);
  auto back = codec::read_json<Form>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, form);
}

TEST(FormJson, FieldValuesReadInEitherKeyOrderAndAnswersSortByKey) {
  const std::vector<std::pair<std::string, FieldValue>> reads = {
      {R"({"kind":"text","value":"x"})", FieldValue::Text{"x"}},
      {R"({"value":3,"kind":"number"})", FieldValue::Number{3}},
      {R"(["bool",true])", FieldValue::Bool{true}},
      {R"({"kind":"choice","value":"a","extra":1})", FieldValue::Choice{"a"}},
      {R"({"kind":"choices","value":["a","b"]})", FieldValue::Choices{{"a", "b"}}},
  };
  for (const auto& [text, value] : reads) {
    auto got = codec::read_json<FieldValue>(text);
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, value) << text;
  }
  EXPECT_EQ(write_json(FieldValue{FieldValue::Number{std::numeric_limits<double>::infinity()}}),
            R"({"kind":"number","value":null})");

  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"value":"x"})", "missing field `kind`"},
      {R"({"kind":"text"})", "missing field `value`"},
      {R"(["text"])", "invalid length 1"},
      {R"({"kind":"Text","value":"x"})", "unknown variant `Text`"},
      {R"({"kind":"choices","value":[1]})", "expected a string"},
  };
  for (const auto& [text, message] : failures) {
    auto got = codec::read_json<FieldValue>(text);
    ASSERT_FALSE(got) << text;
    EXPECT_NE(got.error().message().find(message), std::string::npos) << text << ": " << got.error().message();
  }

  auto from_tree = codec::read_document<FieldValue>(codec::parse_json(R"(["text","x",1])").value());
  ASSERT_FALSE(from_tree);
  EXPECT_EQ(from_tree.error().message(), "invalid length 3, expected 2 elements in sequence");

  auto answer = codec::read_json<FormAnswer>(R"({"values":{"b":{"kind":"bool","value":false},"a":["text","1"],)"
                                             R"("b":{"kind":"bool","value":true}}})");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(write_json(*answer), R"({"values":{"a":{"kind":"text","value":"1"},"b":{"kind":"bool","value":true}}})");
}

}  // namespace
}  // namespace vantro::common
