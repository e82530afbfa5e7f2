// enter_worktree: checks the name, refuses a second worktree, and asks the host to create one.
#include <fmt/format.h>

#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/args/session.hpp"
#include "vantro/session_tools/worktree.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "worktree_tools.hpp"

namespace vantro::session_tools {
namespace {

class EnterWorktree final : public tool_api::BuiltinTool {
 public:
  EnterWorktree() : BuiltinTool("enter_worktree") {}

  tool_api::ToolDefinition definition() const override {
    using codec::JsonDocument;
    std::string name_text = fmt::format(
        "Name for the worktree and its branch, e.g. `login-retry` or `feature/login`. Letters, digits, dots, "
        "underscores, dashes and `/` between segments; at most {} characters. Omit to have one generated.",
        kMaxWorktreeName);
    return {"enter_worktree",
            "Create an isolated git worktree and move this session into it, so the work happens on its own branch "
            "and checkout instead of the user's working directory. Every later tool call \u2014 reads, writes, "
            "shell \u2014 then runs there, and relative paths resolve there. Use it only when the user asks for a "
            "worktree: an ordinary branch switch or a fix in place is a git command, not this. Leave with "
            "exit_worktree.",
            JsonDocument::object({
                {"type", "object"},
                {"properties", JsonDocument::object(
                                   {{"name", JsonDocument::object({{"type", "string"}, {"description", name_text}})}})},
                {"additionalProperties", false},
            })};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::session::enter_worktree::EnterArgs>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    if (!context.worktrees)
      return std::unexpected(tool_api::ToolError::unavailable("worktrees need a host to create them"));
    std::optional<std::string> name;
    if (args->name && !common::is_unicode_blank(*args->name)) {
      name = std::string(common::trim_unicode_white_space(*args->name));
      if (auto message = validate_worktree_name(*name)) return tool_api::ToolOutput::failed(std::move(*message));
    }
    if (auto existing = context.worktrees->current()) {
      return tool_api::ToolOutput::failed(
          fmt::format("this session is already in the worktree {} ({}). Leave it with "
                      "exit_worktree before creating another.",
                      existing->name, existing->path.string()));
    }
    auto created = context.worktrees->create(std::move(name));
    if (!created) return tool_api::ToolOutput::failed("could not create the worktree: " + created.error());
    const tool_api::WorktreeInfo& info = *created;
    std::string branch = info.branch ? " on branch " + *info.branch : "";
    std::string notes;
    for (const std::string& note : info.notes) notes += "\n" + note;
    return tool_api::ToolOutput::from_string(fmt::format(
        "Created the worktree {} at {}{}.\nEvery tool call from here on runs in that directory, and relative paths "
        "resolve against it. The user's working directory {} is untouched.{}\nCall exit_worktree with action "
        "\"keep\" to leave the work there, or \"remove\" to discard it.",
        info.name, info.path.string(), branch, info.user_dir.string(), notes));
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_enter_worktree() { return std::make_shared<EnterWorktree>(); }

}  // namespace vantro::session_tools
