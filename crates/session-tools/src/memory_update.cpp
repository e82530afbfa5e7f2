// memory_update: one add, update or remove per call, each with a quote of the user's current message;
// a global target is confirmed by the user before anything is checked or changed, and so is a workspace fact
// whose quote is too slight, or shares too little with it, to show that the user said it.
#include "vantro/session_tools/memory_update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/schema.hpp"
#include "vantro/tool_api/ask_user.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::session_tools {
namespace {

using tool_api::session::memory_update::MemoryOperation;

std::string_view verb_of(tool_api::session::memory_update::MemoryOperation operation) {
  switch (operation) {
    case MemoryOperation::add: return "remembered";
    case MemoryOperation::update: return "updated";
    case MemoryOperation::remove: return "removed";
  }
  return "";
}

std::string_view scope_name(tool_api::session::memory_update::MemoryScope scope) {
  return scope == MemoryScope::global ? "global" : "workspace";
}

std::string_view category_name(tool_api::session::memory_update::MemoryCategory category) {
  switch (category) {
    case MemoryCategory::preference: return "preference";
    case MemoryCategory::correction: return "correction";
    case MemoryCategory::goal: return "goal";
    case MemoryCategory::reference: return "reference";
  }
  return "";
}

common::Form global_confirmation(std::string_view fact) {
  common::Form form = common::Form::single_select("Confirm global memory", "action",
                                                  {{"confirm", "Save for every workspace"}, {"cancel", "Cancel"}});
  form.message = fmt::format("This affects future conversations in every workspace:\n\n{}", fact);
  return form;
}

common::Form workspace_confirmation(std::string_view fact) {
  common::Form form = common::Form::single_select("Confirm workspace memory", "action",
                                                  {{"confirm", "Save for this workspace"}, {"cancel", "Cancel"}});
  form.message = fmt::format("This affects future conversations in this workspace:\n\n{}", fact);
  return form;
}

// The text as compared: code points, ASCII folded to lower case, each run of white space one space.
std::u32string comparable(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += std::max<std::size_t>(1, common::decode_utf8(text, i, cp));
    if (common::is_unicode_white_space(cp)) {
      if (!out.empty() && out.back() != U' ') out.push_back(U' ');
      continue;
    }
    out.push_back(cp < 0x80 ? static_cast<char32_t>(common::ascii_lower(static_cast<char>(cp))) : cp);
  }
  return out;
}

// How much a character says: nothing for a space, twice as much for an ideograph or syllable of the wide scripts.
std::size_t weight(char32_t cp) { return cp == U' ' ? 0 : cp >= 0x2E80 ? 2 : 1; }

// The weight of the heaviest run of characters the two texts share.
std::size_t heaviest_shared_run(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
  std::size_t best = 0;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + weight(a[i - 1]) : 0;
      best = std::max(best, current[j]);
    }
    std::swap(previous, current);
  }
  return best;
}

// The pairs of neighbouring characters within the words of a comparable text.
std::set<std::u32string> bigrams(const std::u32string& text) {
  std::set<std::u32string> out;
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] != U' ' && text[i + 1] != U' ') out.insert(text.substr(i, 2));
  return out;
}

// Whether the quote shows the user said the fact: a text injected into the turn (a fetched page) could
// otherwise plant a fact in every later prompt of the workspace with two characters of the user's message.
// The quote must weigh 4 or more, share a run of that weight with the fact, and hold a third of the fact's
// character pairs.
bool quote_supports(std::string_view quote, std::string_view fact) {
  constexpr std::size_t kLongest = 4000;  // characters of each text compared
  constexpr std::size_t kSubstantial = 4;
  std::u32string q = comparable(quote), f = comparable(fact);
  q.resize(std::min(q.size(), kLongest));
  f.resize(std::min(f.size(), kLongest));
  std::size_t quote_weight = 0;
  for (const char32_t cp : q) quote_weight += weight(cp);
  if (quote_weight < kSubstantial || heaviest_shared_run(q, f) < kSubstantial) return false;
  const auto in_fact = bigrams(f);
  const auto in_quote = bigrams(q);
  const auto shared =
      std::ranges::count_if(in_fact, [&](const std::u32string& pair) { return in_quote.contains(pair); });
  return 3 * static_cast<std::size_t>(shared) >= in_fact.size();
}

bool confirmed_action(const tool_api::UserDecision& decision) {
  const auto* answer = std::get_if<common::FormAnswer>(&decision.value);
  if (answer == nullptr) return false;
  auto it = answer->values.find("action");
  if (it == answer->values.end()) return false;
  if (const auto* text = std::get_if<common::FieldValue::Text>(&it->second)) return text->value == "confirm";
  if (const auto* choice = std::get_if<common::FieldValue::Choice>(&it->second)) return choice->value == "confirm";
  return false;
}

tool_api::ToolError invalid(std::string_view text) { return tool_api::ToolError::invalid_arguments(std::string(text)); }

// The checks of a change, in the order the model should fix them.
std::expected<void, tool_api::ToolError> check_fields(const tool_api::session::memory_update::Args& args,
                                                      bool needs_fact) {
  if (needs_fact && !args.category) return std::unexpected(invalid("category is required"));
  if (needs_fact && (!args.fact || common::is_unicode_blank(*args.fact)))
    return std::unexpected(invalid("fact is required"));
  if (!args.source_quote || common::char_count(common::trim_unicode_white_space(*args.source_quote)) < 2)
    return std::unexpected(invalid("source_quote must contain at least 2 characters"));
  return {};
}

class MemoryUpdate final : public tool_api::BuiltinTool {
 public:
  explicit MemoryUpdate(std::shared_ptr<const MemoryBackend> backend)
      : BuiltinTool("memory_update"), backend_(std::move(backend)) {}

  bool is_available() const override { return true; }

  tool_api::ToolDefinition definition() const override {
    using codec::JsonDocument;
    auto described = [](JsonDocument property, std::string_view description) {
      property.insert_or_assign("description", std::string(description));
      return property;
    };
    auto choice = [](std::initializer_list<std::string_view> names) {
      return JsonDocument::object({{"type", "string"}, {"enum", tool_api::file::string_list(names)}});
    };
    JsonDocument properties = JsonDocument::object({
        {"operation", choice({"add", "update", "remove"})},
        {"scope", described(choice({"global", "workspace"}), "add only; defaults to workspace")},
        {"category", described(choice({"preference", "correction", "goal", "reference"}), "required for add/update")},
        {"memory_id", JsonDocument::object({{"type", "string"}, {"description", "required for update/remove"}})},
        {"fact", JsonDocument::object({{"type", "string"},
                                       {"minLength", 1},
                                       {"description", "one atomic durable fact; required for add/update"}})},
        {"source_quote",
         JsonDocument::object(
             {{"type", "string"},
              {"minLength", 2},
              {"description", "short exact quote from the user's current message; required for every operation"}})},
    });
    return {"memory_update",
            "Persist, correct, or remove a durable fact that the user explicitly stated. Store only user preferences, "
            "corrections, long-term goals, or references. Never store facts inferred from code, one-off task state, "
            "or anything recoverable by reading the repository. source_quote must be a short exact quote from the "
            "user's current message. New memories default to workspace scope; use global only when the fact remains "
            "true in other repositories. update/remove require the id shown in injected memory. Every operation "
            "requires source_quote from the current user message.",
            tool_api::file::object_schema(std::move(properties), tool_api::file::string_list({"operation"}))};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::session::memory_update::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    const MemoryOperation operation = args->operation;
    if (!args->memory_id && operation != MemoryOperation::add) return std::unexpected(invalid("memory_id is required"));

    std::optional<MemoryFact> stored;
    if (args->memory_id) {
      auto fetched = backend_->get(*args->memory_id);
      if (!fetched) return std::unexpected(tool_api::ToolError::failed(std::move(fetched.error())));
      stored = std::move(*fetched);
    }
    const MemoryScope target =
        operation == MemoryOperation::add ? args->scope.value_or(MemoryScope::workspace) : stored->scope;
    if (target == MemoryScope::global) {
      std::string_view shown = args->fact ? std::string_view(*args->fact)
                               : stored   ? std::string_view(stored->fact)
                                          : std::string_view("(unknown)");
      auto answer = tool_api::ask_user_via_ui(context, global_confirmation(shown));
      if (!answer) return std::unexpected(std::move(answer.error()));
      if (!confirmed_action(*answer))
        return tool_api::ToolOutput::cancelled_text("global memory change was not confirmed");
    }

    if (auto checked = check_fields(*args, operation != MemoryOperation::remove); !checked)
      return std::unexpected(std::move(checked.error()));
    const std::string_view quote = common::trim_unicode_white_space(*args->source_quote);
    if (target == MemoryScope::workspace && operation != MemoryOperation::remove &&
        !quote_supports(quote, *args->fact)) {
      auto answer = tool_api::ask_user_via_ui(context, workspace_confirmation(*args->fact));
      if (!answer) return std::unexpected(std::move(answer.error()));
      if (!confirmed_action(*answer))
        return tool_api::ToolOutput::cancelled_text("workspace memory change was not confirmed");
    }
    std::expected<MemoryFact, std::string> changed;
    switch (operation) {
      case MemoryOperation::add:
        changed = backend_->add(target, *args->category, common::trim_unicode_white_space(*args->fact), quote,
                                context.session_id, context.turn_id);
        break;
      case MemoryOperation::update:
        changed = backend_->update(*args->memory_id, *args->category, common::trim_unicode_white_space(*args->fact),
                                   quote, context.session_id, context.turn_id);
        break;
      case MemoryOperation::remove:
        changed = backend_->remove(*args->memory_id, quote, context.session_id, context.turn_id);
        break;
    }
    if (!changed) return std::unexpected(tool_api::ToolError::failed(std::move(changed.error())));
    const MemoryFact& r = *changed;
    const std::string_view verb = verb_of(operation);
    return tool_api::ToolOutput::from_string(
               fmt::format("{} {} memory {}: {}", verb, scope_name(r.scope), r.memory_id.to_string(), r.fact))
        .push_display(transcript::tool_display::Text{
            fmt::format("\U0001F4DD {}: {} ({}/{})", verb, r.fact, scope_name(r.scope), category_name(r.category))});
  }

 private:
  std::shared_ptr<const MemoryBackend> backend_;
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_memory_update_tool(std::shared_ptr<const MemoryBackend> backend) {
  return std::make_shared<MemoryUpdate>(std::move(backend));
}

}  // namespace vantro::session_tools
