#include "vantro/tool_api/confirm_form.hpp"

#include "vantro/tool_api/ask_user.hpp"

namespace vantro::tool_api {

common::Form confirm_form(std::string title, std::string message) {
  common::Form form;
  form.title = std::move(title);
  form.message = std::move(message);
  form.fields.push_back(common::FormField{"confirm", "", std::nullopt, true, common::control::Confirm{}});
  return form;
}

bool confirmed(const UserDecision& decision) {
  const auto* answer = std::get_if<common::FormAnswer>(&decision.value);
  if (answer == nullptr) return false;
  auto it = answer->values.find("confirm");
  if (it == answer->values.end()) return false;
  const auto* value = std::get_if<common::FieldValue::Bool>(&it->second);
  return value != nullptr && value->value;
}

}  // namespace vantro::tool_api
