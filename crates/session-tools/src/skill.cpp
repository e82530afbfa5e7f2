// skill: loads one skill that the run's catalogue offers and hands the loaded record to the agent loop.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "session_group.hpp"
#include "vantro/common/escape.hpp"
#include "vantro/tool_api/args/session.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/schema.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::session_tools {
namespace {

using codec::JsonDocument;

class Skill final : public tool_api::BuiltinTool {
 public:
  Skill() : BuiltinTool("skill") {}

  tool_api::ToolDefinition definition() const override {
    JsonDocument properties = JsonDocument::object({
        {"name", JsonDocument::object(
                     {{"type", "string"}, {"description", "The skill's name, exactly as listed in your context"}})},
        {"args", JsonDocument::object({{"type", "string"},
                                       {"description",
                                        "Arguments for this invocation. The model interprets them as the skill's "
                                        "`$ARGUMENTS` / `$1` placeholders"}})},
    });
    return {"skill",
            "Load one of the skills listed in your context and follow it. A skill is a written procedure for a "
            "recurring kind of task — when one matches what you are about to do, it is more specific than anything "
            "you would work out yourself, so load it first. Do not load skills speculatively.",
            tool_api::file::object_schema(std::move(properties), tool_api::file::string_list({"name"}))};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::session::skill::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    std::string_view name = common::trim_unicode_white_space(args->name);
    while (name.starts_with('/')) name.remove_prefix(1);
    if (name.empty()) return tool_api::ToolOutput::failed_text("name is required");
    if (!context.skills)
      return std::unexpected(tool_api::ToolError::unavailable("skills are not available in this run"));

    const std::vector<std::string> names = context.skills->list_names();
    if (std::ranges::find(names, name) == names.end()) {
      const std::string offered =
          names.empty() ? std::string("(none installed)") : fmt::format("{}", fmt::join(names, ", "));
      return tool_api::ToolOutput::failed(
          fmt::format("no skill named {}. Available: {}", common::quote_escaped(name), offered));
    }
    auto loaded = context.skills->load(name);
    if (!loaded)
      return tool_api::ToolOutput::failed(fmt::format("skill {}: {}", common::quote_escaped(name), loaded.error()));

    const std::string suffix = args->args ? " with arguments " + common::quote_escaped(*args->args) : std::string();
    auto out =
        tool_api::ToolOutput::from_string(fmt::format("Loaded skill {} from {}. Follow the loaded procedure now{}.",
                                                      common::quote_escaped(loaded->name), loaded->path, suffix));
    out.skill_load = tool_api::SkillLoadRecord{loaded->name, args->args.value_or(""), loaded->revision,
                                               std::move(loaded->body), loaded->path};
    return out;
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_skill() { return std::make_shared<Skill>(); }

}  // namespace vantro::session_tools
