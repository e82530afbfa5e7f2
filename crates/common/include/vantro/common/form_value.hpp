#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vantro::common {

// One answered value of a form field.
struct FieldValue {
  struct Text {
    std::string value;
    bool operator==(const Text&) const = default;
  };
  struct Number {
    double value;
    bool operator==(const Number&) const = default;
  };
  struct Bool {
    bool value;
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

  std::variant<Text, Number, Bool, Choice, Choices> value;

  bool operator==(const FieldValue&) const = default;
};

// The user's reply, keyed by field key in byte order.
struct FormAnswer {
  std::map<std::string, FieldValue> values;
};

// What survives validation, and one "key: message" line per problem, in key order.
struct ValidatedAnswer {
  std::map<std::string, FieldValue> values;
  std::vector<std::string> errors;
};

}  // namespace vantro::common
