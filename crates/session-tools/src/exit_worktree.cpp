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

namespace vantro::tools::session {
namespace {

bool has_work(const PendingWork& w) { return w.uncommitted_files > 0 || w.unmerged_commits > 0; }

class ExitWorktree final : public BuiltinTool {
 public:
  ExitWorktree() : BuiltinTool("exit_worktree") {}

  ToolDefinition definition() const override {
    using codec::JsonDocument;
    JsonDocument actions = JsonDocument::array();
    actions.push_back("keep");
    actions.push_back("remove");
    JsonDocument required = JsonDocument::array();
    required.push_back("action");
    return {"exit_worktree",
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
                                                      {"description", "`keep` leaves the worktree and branch on disk; "
                                                                      "`remove` deletes both"}})},
                     {"discard_changes",
                      JsonDocument::object({{"type", "boolean"},
                                            {"description", "Only with `remove`: confirms that uncommitted files and "
                                                            "unmerged commits may be destroyed. Ask the user before "
                                                            "setting it."}})},
                 })},
                {"required", std::move(required)},
                {"additionalProperties", false},
            })};
  }

  ToolResult execute(const ToolContext& context, std::string_view arguments) const override {
    auto args = parse_tool_args<exit_worktree::ExitArgs>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    if (args->action != "keep" && args->action != "remove") {
      return ToolOutput::failed("action must be \"keep\" or \"remove\", not " + common::quote_escaped(args->action));
    }
    if (!context.worktrees) return std::unexpected(ToolError::unavailable("worktrees need a host to manage them"));
    WorktreeHost& host = *context.worktrees;
    auto current = host.current();
    if (!current) {
      return ToolOutput::failed_text(
          "this session is not in a worktree, so there is nothing to exit. Nothing was changed on disk. This tool "
          "only leaves worktrees created by enter_worktree in this session \u2014 it will not touch one you made with "
          "`git worktree add`.");
    }
    const std::string path = current->path.string();
    bool remove = args->action == "remove";
    if (remove && !args->discard_changes) {
      auto pending = host.pending_work();
      if (!pending) {
        return ToolOutput::failed(fmt::format(
            "could not determine whether {} holds unsaved work, so it was not removed. Check it with the user, then "
            "either re-run with discard_changes: true or use action \"keep\".",
            path));
      }
      if (has_work(*pending)) {
        return ToolOutput::failed(fmt::format(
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
      return ToolOutput::failed(
          fmt::format("could not leave the worktree at {}: {}. The session is still running there.", path, left.error()));
    }
    const LeaveOutcome& o = *left;
    if (o.removed) {
      std::string discarded = pending && has_work(*pending) ? " Discarded " + describe_pending_work(*pending) + "." : "";
      return ToolOutput::from_string(fmt::format("Removed the worktree at {}.{} Tool calls run in {} again.",
                                                 o.path.string(), discarded, o.restored_dir.string()));
    }
    std::string branch = o.branch ? " on branch " + *o.branch : "";
    return ToolOutput::from_string(fmt::format(
        "Left the worktree. The work is still at {}{} for the user to review or merge. Tool calls run in {} again.",
        o.path.string(), branch, o.restored_dir.string()));
  }

 private:
  // Throwing work away takes the user's word, not only the model's flag.
  static std::optional<ToolResult> confirm_discard(const ToolContext& context, const std::string& path,
                                                   const std::optional<PendingWork>& pending) {
    std::string work = pending ? describe_pending_work(*pending) : "work that could not be counted";
    auto answer = ask_user_via_ui(
        context, confirm_form("Discard the worktree's work?",
                              fmt::format("{} has {}. Removing it destroys that work permanently.", path, work)));
    if (!answer && answer.error().is<ToolError::Unavailable>()) {
      return ToolOutput::refused(fmt::format("{} has {}, and removing it needs the user's confirmation, which no "
                                             "interface can ask for. Use action \"keep\", or let the user remove it.",
                                             path, work));
    }
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!confirmed(*answer)) {
      return ToolOutput::refused(fmt::format("the user declined to discard {}; the worktree was not removed", work));
    }
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<const Tool> make_exit_worktree() { return std::make_shared<ExitWorktree>(); }

}  // namespace vantro::tools::session
