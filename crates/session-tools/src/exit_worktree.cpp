// exit_worktree: leaves the session's worktree, keeping or removing it. Work that removal would destroy is
// only thrown away after the user, not just the model, agrees.
#include <fmt/format.h>

#include "vantro/common/escape.hpp"
#include "vantro/tool_api/ask_user.hpp"
#include "vantro/tool_api/confirm_form.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/args/session.hpp"
#include "vantro/session_tools/worktree.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "worktree_tools.hpp"

namespace vantro::session_tools {
namespace {

bool has_work(const tool_api::PendingWork& w) { return w.uncommitted_files > 0 || w.unmerged_commits > 0; }

class ExitWorktree final : public tool_api::BuiltinTool {
 public:
  ExitWorktree() : BuiltinTool("exit_worktree") {}

  tool_api::ToolDefinition definition() const override {
    using codec::JsonDocument;
    JsonDocument actions = JsonDocument::array();
    actions.push_back("keep");
    actions.push_back("remove");
    JsonDocument required = JsonDocument::array();
    required.push_back("action");
    return {
        "exit_worktree",
        "Leave the worktree this session entered with enter_worktree and go back to the user's working "
        "directory. `keep` leaves the checkout and its branch on disk for the user to review or merge; `remove` "
        "deletes both. Removing is refused while there are uncommitted files or unmerged commits unless "
        "discard_changes says the work is disposable \u2014 ask the user first. Only ever touches a worktree this "
        "session created.",
        JsonDocument::object({
            {"type", "object"},
            {"properties",
             JsonDocument::object({
                 {"action", JsonDocument::object({{"type", "string"},
                                                  {"enum", std::move(actions)},
                                                  {"description",
                                                   "`keep` leaves the worktree and branch on disk; "
                                                   "`remove` deletes both"}})},
                 {"discard_changes", JsonDocument::object({{"type", "boolean"},
                                                           {"description",
                                                            "Only with `remove`: confirms that uncommitted files and "
                                                            "unmerged commits may be destroyed. Ask the user before "
                                                            "setting it."}})},
             })},
            {"required", std::move(required)},
            {"additionalProperties", false},
        })};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::session::exit_worktree::ExitArgs>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    if (args->action != "keep" && args->action != "remove") {
      return tool_api::ToolOutput::failed("action must be \"keep\" or \"remove\", not " +
                                          common::quote_escaped(args->action));
    }
    if (!context.worktrees)
      return std::unexpected(tool_api::ToolError::unavailable("worktrees need a host to manage them"));
    tool_api::WorktreeHost& host = *context.worktrees;
    auto current = host.current();
    if (!current) {
      return tool_api::ToolOutput::failed_text(
          "this session is not in a worktree, so there is nothing to exit. Nothing was changed on disk. This tool "
          "only leaves worktrees created by enter_worktree in this session \u2014 it will not touch one you made with "
          "`git worktree add`.");
    }
    const std::string path = current->path.string();
    bool remove = args->action == "remove";
    if (remove && !args->discard_changes) {
      auto pending = host.pending_work();
      if (!pending) {
        return tool_api::ToolOutput::failed(fmt::format(
            "could not determine whether {} holds unsaved work, so it was not removed. Check it with the user, then "
            "either re-run with discard_changes: true or use action \"keep\".",
            path));
      }
      if (has_work(*pending)) {
        return tool_api::ToolOutput::failed(fmt::format(
            "{} has {} \u2014 removing it destroys that work permanently. Ask the user first: to go ahead re-run with "
            "discard_changes: true, to preserve it use action \"keep\".",
            path, describe_pending_work(*pending)));
      }
    }
    auto pending = host.pending_work();
    if (remove && args->discard_changes && (!pending || has_work(*pending))) {
      if (auto refused = confirm_discard(context, path, pending)) return std::move(*refused);
    }
    auto left = host.leave(remove);
    if (!left) {
      return tool_api::ToolOutput::failed(fmt::format(
          "could not leave the worktree at {}: {}. The session is still running there.", path, left.error()));
    }
    const tool_api::LeaveOutcome& o = *left;
    if (o.removed) {
      std::string discarded =
          pending && has_work(*pending) ? " Discarded " + describe_pending_work(*pending) + "." : "";
      return tool_api::ToolOutput::from_string(fmt::format("Removed the worktree at {}.{} Tool calls run in {} again.",
                                                           o.path.string(), discarded, o.restored_dir.string()));
    }
    std::string branch = o.branch ? " on branch " + *o.branch : "";
    return tool_api::ToolOutput::from_string(fmt::format(
        "Left the worktree. The work is still at {}{} for the user to review or merge. Tool calls run in {} again.",
        o.path.string(), branch, o.restored_dir.string()));
  }

 private:
  // Throwing work away takes the user's word, not only the model's flag.
  static std::optional<tool_api::ToolResult> confirm_discard(const tool_api::ToolContext& context,
                                                             const std::string& path,
                                                             const std::optional<tool_api::PendingWork>& pending) {
    std::string work = pending ? describe_pending_work(*pending) : "work that could not be counted";
    auto answer = tool_api::ask_user_via_ui(
        context,
        tool_api::confirm_form("Discard the worktree's work?",
                               fmt::format("{} has {}. Removing it destroys that work permanently.", path, work)));
    if (!answer && answer.error().is<tool_api::ToolError::Unavailable>()) {
      return tool_api::ToolOutput::refused(
          fmt::format("{} has {}, and removing it needs the user's confirmation, which no "
                      "interface can ask for. Use action \"keep\", or let the user remove it.",
                      path, work));
    }
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!tool_api::confirmed(*answer)) {
      return tool_api::ToolOutput::refused(
          fmt::format("the user declined to discard {}; the worktree was not removed", work));
    }
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_exit_worktree() { return std::make_shared<ExitWorktree>(); }

}  // namespace vantro::session_tools
