// ask_user: one short question put to the user as a one-field form; the answer comes back as text.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "session_group.hpp"
#include "vantro/tool_api/args/session.hpp"
#include "vantro/tool_api/ask_user.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/schema.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::session_tools {
namespace {

using codec::JsonDocument;
using tool_api::session::ask_user::ResponseType;

constexpr std::string_view kAnswerKey = "answer";
constexpr std::string_view kNoAnswer =
    "the user did not answer. Do not assume one silently: either continue and state the assumption you are making, "
    "or stop and explain what you need.";

common::Control control_for(const tool_api::session::ask_user::Args& args) {
  std::vector<common::Choice> choices;
  for (const std::string& option : args.options) choices.push_back(common::Choice{option, option, std::nullopt});
  switch (args.response_type) {
    case ResponseType::text: return common::Control::Input{std::nullopt, args.placeholder, std::nullopt};
    case ResponseType::select: return common::Control::Select{std::move(choices), std::nullopt, true};
    case ResponseType::multi_select: return common::Control::MultiSelect{std::move(choices), {}, {}, {}};
  }
  return common::Control::Input{};
}

common::Form form_for(std::string_view question, const tool_api::session::ask_user::Args& args) {
  common::Form form;
  form.title = std::string(question);
  form.fields.push_back(
      common::FormField{std::string(kAnswerKey), std::string(question), std::nullopt, true, control_for(args)});
  return form;
}

// The answer text before trimming; empty when the value does not suit the control.
std::string answer_text(ResponseType type, const common::FieldValue& value) {
  using FV = common::FieldValue;
  switch (type) {
    case ResponseType::text:
      if (const auto* text = std::get_if<FV::Text>(&value)) return text->value;
      if (const auto* choice = std::get_if<FV::Choice>(&value)) return choice->value;
      return {};
    case ResponseType::select:
      if (const auto* choice = std::get_if<FV::Choice>(&value)) return choice->value;
      if (const auto* typed = std::get_if<FV::Text>(&value); typed && !common::is_unicode_blank(typed->value))
        return fmt::format("{} (the user typed this as a custom answer — not one of the options you offered)",
                           typed->value);
      return {};
    case ResponseType::multi_select:
      if (const auto* choices = std::get_if<FV::Choices>(&value))
        return fmt::format("{}", fmt::join(choices->values, "\n"));
      return {};
  }
  return {};
}

class AskUser final : public tool_api::BuiltinTool {
 public:
  AskUser() : BuiltinTool("ask_user") {}

  tool_api::ToolDefinition definition() const override {
    JsonDocument properties = JsonDocument::object({
        {"question",
         JsonDocument::object({{"type", "string"}, {"minLength", 1}, {"description", "One short question"}})},
        {"response_type",
         JsonDocument::object({{"type", "string"},
                               {"enum", tool_api::file::string_list({"text", "select", "multi_select"})},
                               {"description", "The response control to show; default text"}})},
        {"options", JsonDocument::object({{"type", "array"},
                                          {"items", JsonDocument::object({{"type", "string"}, {"minLength", 1}})},
                                          {"description", "The choices, for select and multi_select"}})},
        {"placeholder",
         JsonDocument::object({{"type", "string"}, {"description", "Hint shown in an empty text field"}})},
    });
    return {"ask_user",
            "Ask the user something you cannot work out yourself and cannot safely assume. Keep it to one short "
            "question. Use select or multi_select with options when the answer is a choice — it is easier to answer "
            "and unambiguous to read back.",
            tool_api::file::object_schema(std::move(properties), tool_api::file::string_list({"question"}))};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::session::ask_user::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    const std::string_view question = common::trim_unicode_white_space(args->question);
    if (question.empty()) return tool_api::ToolOutput::failed_text("question is required");
    if (args->response_type != ResponseType::text && args->options.empty())
      return tool_api::ToolOutput::failed_text("options is required when response_type is select or multi_select");
    for (const std::string& option : args->options) {
      if (common::is_unicode_blank(option))
        return tool_api::ToolOutput::failed_text("options must not contain empty choices");
    }

    auto decision = tool_api::ask_user_via_ui(context, form_for(question, *args));
    if (!decision) return std::unexpected(std::move(decision.error()));
    // An answer whose value did not fit the form arrives without it: it reads as an empty answer.
    if (std::holds_alternative<tool_api::UserDecision::InvalidAnswer>(decision->value))
      return tool_api::ToolOutput::failed_text("the user submitted an empty answer");
    const auto* answer = std::get_if<common::FormAnswer>(&decision->value);
    if (answer == nullptr) return tool_api::ToolOutput::failed_text(kNoAnswer);
    std::string text;
    if (auto it = answer->values.find(std::string(kAnswerKey)); it != answer->values.end())
      text = answer_text(args->response_type, it->second);
    const std::string_view trimmed = common::trim_unicode_white_space(text);
    if (trimmed.empty()) return tool_api::ToolOutput::failed_text("the user submitted an empty answer");
    return tool_api::ToolOutput::text(trimmed);
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_ask_user() { return std::make_shared<AskUser>(); }

}  // namespace vantro::session_tools
