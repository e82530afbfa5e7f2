#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "vantro/common/escape.hpp"
#include "vantro/common/form.hpp"
#include "vantro/common/overloaded.hpp"

namespace vantro::common {

namespace {

bool offered(const std::vector<Choice>& options, const std::string& name) {
  return std::any_of(options.begin(), options.end(), [&](const Choice& c) { return c.value == name; });
}

bool accepts(const Control& control, const FieldValue& value) {
  const FieldValue& v = value;
  return std::visit(Overloaded{
                        [&](const Control::Input&) { return std::holds_alternative<FieldValue::Text>(v); },
                        [&](const Control::Textarea&) { return std::holds_alternative<FieldValue::Text>(v); },
                        [&](const Control::Path&) { return std::holds_alternative<FieldValue::Text>(v); },
                        [&](const Control::Select& s) {
                          return std::holds_alternative<FieldValue::Choice>(v) ||
                                 (s.free_text && std::holds_alternative<FieldValue::Text>(v));
                        },
                        [&](const Control::MultiSelect&) { return std::holds_alternative<FieldValue::Choices>(v); },
                        [&](const Control::Confirm&) { return std::holds_alternative<FieldValue::Bool>(v); },
                        [&](const Control::Number&) { return std::holds_alternative<FieldValue::Number>(v); },
                    },
                    control);
}

const std::vector<Choice>& options_of(const Control& control) {
  static const std::vector<Choice> none;
  if (const auto* s = std::get_if<Control::Select>(&control)) return s->options;
  if (const auto* m = std::get_if<Control::MultiSelect>(&control)) return m->options;
  return none;
}

// Keeps each offered name once, in order of first occurrence; the message counts what was removed.
std::optional<std::string> clean_choices(std::vector<std::string>& names, const std::vector<Choice>& options) {
  std::size_t not_offered = 0;
  std::size_t duplicates = 0;
  std::vector<std::string> kept;
  for (std::string& name : names) {
    if (!offered(options, name)) {
      ++not_offered;
    } else if (std::find(kept.begin(), kept.end(), name) != kept.end()) {
      ++duplicates;
    } else {
      kept.push_back(std::move(name));
    }
  }
  names = std::move(kept);
  if (not_offered == 0 && duplicates == 0) return std::nullopt;
  std::string message;
  if (not_offered > 0) message = std::to_string(not_offered) + " selection(s) were not offered";
  if (duplicates > 0) {
    if (!message.empty()) message += "; ";
    message += std::to_string(duplicates) + " duplicate selection(s)";
  }
  return message;
}

}  // namespace

ValidatedAnswer Form::validate_answer(std::map<std::string, FieldValue> values) const {
  ValidatedAnswer result;
  for (auto& entry : values) {
    const std::string& key = entry.first;
    FieldValue& value = entry.second;
    const auto error = [&](const std::string& text) { result.errors.push_back(key + ": " + text); };
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const FormField& f) { return f.key == key; });
    if (field == fields.end()) {
      error("never asked about");
      continue;
    }
    if (!accepts(field->control, value)) {
      error("wrong kind of value for this control");
      continue;
    }
    if (const auto* number = std::get_if<FieldValue::Number>(&value); number && !std::isfinite(number->value)) {
      error("not a finite number");
      continue;
    }
    if (const auto* choice = std::get_if<FieldValue::Choice>(&value);
        choice && !offered(options_of(field->control), choice->value)) {
      error(quote_escaped(choice->value) + " was not offered");
      continue;
    }
    if (auto* choices = std::get_if<FieldValue::Choices>(&value)) {
      if (auto problem = clean_choices(choices->values, options_of(field->control))) error(*problem);
    }
    result.values.emplace(key, std::move(value));
  }
  return result;
}

}  // namespace vantro::common
