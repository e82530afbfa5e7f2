#include <gtest/gtest.h>

#include <limits>

#include "vantro/common/form.hpp"

namespace vantro::common {
namespace {

using V = FieldValue;

Form sample_form() {
  const auto field = [](std::string key, Control control) {
    return FormField{.key = std::move(key), .control = std::move(control)};
  };
  return Form{.fields = {
                  field("name", Control::Input{}),
                  field("notes", Control::Textarea{}),
                  field("where", Control::Path{}),
                  field("ok", Control::Confirm{}),
                  field("count", Control::Number{}),
                  field("pick", Control::Select{.options = {{"a"}, {"c"}}}),
                  field("pick_free", Control::Select{.options = {{"a"}}, .free_text = true}),
                  field("many", Control::MultiSelect{.options = {{"a"}, {"b"}}}),
              }};
}

struct FormCase {
  const char* label;
  std::string key;
  FieldValue submitted;
  std::optional<FieldValue> kept;  // nothing: dropped
  std::string error;               // empty: no error line
};

TEST(ValidateAnswer, CheckTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<FormCase> cases = {
      {"unknown key", "color", {V::Text{"red"}}, std::nullopt, "color: never asked about"},
      {"text for input", "name", {V::Text{"x"}}, V{V::Text{"x"}}, ""},
      {"text for textarea", "notes", {V::Text{""}}, V{V::Text{""}}, ""},
      {"text for path", "where", {V::Text{"/tmp"}}, V{V::Text{"/tmp"}}, ""},
      {"choice for input", "name", {V::Choice{"x"}}, std::nullopt, "name: wrong kind of value for this control"},
      {"text for confirm", "ok", {V::Text{"yes"}}, std::nullopt, "ok: wrong kind of value for this control"},
      {"bool for confirm", "ok", {V::Bool{false}}, V{V::Bool{false}}, ""},
      {"huge number kept", "count", {V::Number{1e300}}, V{V::Number{1e300}}, ""},
      {"infinite number", "count", {V::Number{-inf}}, std::nullopt, "count: not a finite number"},
      {"nan number", "count", {V::Number{nan}}, std::nullopt, "count: not a finite number"},
      {"text for number", "count", {V::Text{"3"}}, std::nullopt, "count: wrong kind of value for this control"},
      {"offered choice", "pick", {V::Choice{"c"}}, V{V::Choice{"c"}}, ""},
      {"choice not offered", "pick", {V::Choice{"b"}}, std::nullopt, "pick: \"b\" was not offered"},
      {"escaped choice", "pick", {V::Choice{"x\"\n"}}, std::nullopt, "pick: \"x\\\"\\n\" was not offered"},
      {"text without free text", "pick", {V::Text{"z"}}, std::nullopt, "pick: wrong kind of value for this control"},
      {"free text not compared", "pick_free", {V::Text{"z"}}, V{V::Text{"z"}}, ""},
      {"choices for select", "pick", {V::Choices{{"a"}}}, std::nullopt, "pick: wrong kind of value for this control"},
      {"clean choices", "many", {V::Choices{{"b", "a"}}}, V{V::Choices{{"b", "a"}}}, ""},
      {"empty choices", "many", {V::Choices{}}, V{V::Choices{}}, ""},
      {"not offered and duplicate",
       "many",
       {V::Choices{{"a", "x", "a", "y"}}},
       V{V::Choices{{"a"}}},
       "many: 2 selection(s) were not offered; 1 duplicate selection(s)"},
      {"duplicate only", "many", {V::Choices{{"a", "a"}}}, V{V::Choices{{"a"}}}, "many: 1 duplicate selection(s)"},
      {"repeated unknown",
       "many",
       {V::Choices{{"x", "x", "b"}}},
       V{V::Choices{{"b"}}},
       "many: 2 selection(s) were not offered"},
      {"single choice for multi", "many", {V::Choice{"a"}}, std::nullopt, "many: wrong kind of value for this control"},
  };
  const Form form = sample_form();
  for (const FormCase& c : cases) {
    const ValidatedAnswer out = form.validate_answer({{c.key, c.submitted}});
    if (c.kept) {
      ASSERT_EQ(out.values.size(), 1u) << c.label;
      EXPECT_EQ(out.values.at(c.key), *c.kept) << c.label;
    } else {
      EXPECT_TRUE(out.values.empty()) << c.label;
    }
    if (c.error.empty()) {
      EXPECT_TRUE(out.errors.empty()) << c.label;
    } else {
      EXPECT_EQ(out.errors, std::vector<std::string>{c.error}) << c.label;
    }
  }
}

TEST(ValidateAnswer, ReportsInKeyOrderAndKeepsGoodValues) {
  const ValidatedAnswer out = sample_form().validate_answer({
      {"pick", {V::Choice{"zz"}}},
      {"name", {V::Text{"n"}}},
      {"count", {V::Bool{true}}},
      {"Zeta", {V::Text{"upper case sorts first"}}},
  });
  EXPECT_EQ(out.errors,
            (std::vector<std::string>{"Zeta: never asked about", "count: wrong kind of value for this control",
                                      "pick: \"zz\" was not offered"}));
  ASSERT_EQ(out.values.size(), 1u);
  EXPECT_EQ(out.values.at("name"), V{V::Text{"n"}});
}

TEST(ValidateAnswer, FormWithoutFieldsRefusesEverything) {
  const ValidatedAnswer out = Form{}.validate_answer({{"a", {V::Bool{true}}}});
  EXPECT_TRUE(out.values.empty());
  EXPECT_EQ(out.errors, std::vector<std::string>{"a: never asked about"});
}

}  // namespace
}  // namespace vantro::common
