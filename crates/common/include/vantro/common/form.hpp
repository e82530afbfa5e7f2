#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "vantro/common/form_value.hpp"

namespace vantro::common {

// One offered option; an answer names it by `value`.
struct Choice {
  std::string value;
};

// The kind of input of a field, with what answer checking reads of it.
struct Control {
  struct Input {};
  struct Textarea {};
  struct Select {
    std::vector<Choice> options;
    bool free_text = false;
  };
  struct MultiSelect {
    std::vector<Choice> options;
  };
  struct Confirm {};
  struct Number {};
  struct Path {};

  std::variant<Input, Textarea, Select, MultiSelect, Confirm, Number, Path> kind;
};

struct FormField {
  std::string key;
  Control control;
};

// A structured question put to the user.
struct Form {
  std::vector<FormField> fields;

  // Checks each submitted value against its field's control; never fails. Unusable values are
  // dropped and reported; a multiple choice with unknown or repeated names is reported and kept
  // in cleaned form.
  ValidatedAnswer validate_answer(std::map<std::string, FieldValue> values) const;
};

}  // namespace vantro::common
