#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/common/form_value.hpp"

namespace vantro::common {

// One offered option; an answer names it by `value`.
struct Choice {
  std::string value;
  std::string label{};
  std::optional<std::string> description{};
  bool operator==(const Choice&) const = default;
};

// The kinds of input of a field. `default_value` is the control's "default".
namespace control {
struct Input {
  std::optional<std::string> default_value{};
  std::optional<std::string> placeholder{};
  std::optional<std::uint64_t> max_len{};
  bool operator==(const Input&) const = default;
};
struct Textarea {
  std::optional<std::string> default_value{};
  std::optional<std::string> placeholder{};
  std::optional<std::uint16_t> rows{};
  std::optional<std::uint64_t> max_len{};
  bool operator==(const Textarea&) const = default;
};
struct Select {
  std::vector<Choice> options{};
  std::optional<std::string> default_value{};
  bool free_text = false;
  bool operator==(const Select&) const = default;
};
struct MultiSelect {
  std::vector<Choice> options{};
  std::vector<std::string> defaults{};
  std::optional<std::uint64_t> min{};
  std::optional<std::uint64_t> max{};
  bool operator==(const MultiSelect&) const = default;
};
struct Confirm {
  std::optional<bool> default_value{};
  bool operator==(const Confirm&) const = default;
};
struct Number {
  std::optional<double> default_value{};
  std::optional<double> min{};
  std::optional<double> max{};
  bool integer = false;
  bool operator==(const Number&) const = default;
};
struct Path {
  std::optional<std::string> default_value{};
  bool directory = false;
  bool must_exist = false;
  bool operator==(const Path&) const = default;
};
}  // namespace control

struct Control : std::variant<control::Input, control::Textarea, control::Select, control::MultiSelect,
                              control::Confirm, control::Number, control::Path> {
  using variant::variant;
  using Input = control::Input;
  using Textarea = control::Textarea;
  using Select = control::Select;
  using MultiSelect = control::MultiSelect;
  using Confirm = control::Confirm;
  using Number = control::Number;
  using Path = control::Path;
};

struct FormField {
  std::string key;
  std::string label{};
  std::optional<std::string> help{};
  bool required = false;
  Control control{};
  bool operator==(const FormField&) const = default;
};

// A structured question put to the user.
struct Form {
  std::string title{};
  std::optional<std::string> message{};
  std::vector<FormField> fields{};
  std::optional<std::string> submit_label{};
  std::optional<std::string> cancel_label{};
  bool operator==(const Form&) const = default;

  // One required single-choice field with an empty label, no default and no free text.
  static Form single_select(std::string title, std::string key, std::vector<Choice> options);

  // Checks each submitted value against its field's control; never fails. Unusable values are
  // dropped and reported; a multiple choice with unknown or repeated names is reported and kept
  // in cleaned form.
  ValidatedAnswer validate_answer(std::map<std::string, FieldValue> values) const;
};

}  // namespace vantro::common
