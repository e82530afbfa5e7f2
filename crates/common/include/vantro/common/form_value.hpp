#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vantro::common {

namespace field_value {
struct Text {
  std::string value;
  bool operator==(const Text&) const = default;
};
struct Number {
  double value = 0;
  bool operator==(const Number&) const = default;
};
struct Bool {
  bool value = false;
  bool operator==(const Bool&) const = default;
};
struct Choice {
  std::string value;
  bool operator==(const Choice&) const = default;
};
struct Choices {
  std::vector<std::string> values;
  bool operator==(const Choices&) const = default;
};
}  // namespace field_value

// One answered value of a form field.
struct FieldValue : std::variant<field_value::Text, field_value::Number, field_value::Bool, field_value::Choice,
                                 field_value::Choices> {
  using variant::variant;
  using Text = field_value::Text;
  using Number = field_value::Number;
  using Bool = field_value::Bool;
  using Choice = field_value::Choice;
  using Choices = field_value::Choices;
};

// The user's reply, keyed by field key in byte order.
struct FormAnswer {
  std::map<std::string, FieldValue> values;
  bool operator==(const FormAnswer&) const = default;
};

// What survives validation, and one "key: message" line per problem, in key order.
struct ValidatedAnswer {
  std::map<std::string, FieldValue> values;
  std::vector<std::string> errors;
};

}  // namespace vantro::common
