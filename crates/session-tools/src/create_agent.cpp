// create_agent: hands a self-contained task to a named agent, waiting for its conclusion in the foreground
// or starting it as a background task of the conversation.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "session_group.hpp"
#include "vantro/tool_api/args/agent.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/schema.hpp"
#include "vantro/tool_api/task_runtime.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"

namespace vantro::session_tools {
namespace {

using codec::JsonDocument;

class CreateAgent final : public tool_api::BuiltinTool {
 public:
  CreateAgent() : BuiltinTool("create_agent") {}

  tool_api::ToolDefinition definition() const override {
    JsonDocument properties = JsonDocument::object({
        {"agent",
         JsonDocument::object({{"type", "string"}, {"minLength", 1}, {"description", "The sub-agent's name"}})},
        {"task", JsonDocument::object(
                     {{"type", "string"}, {"minLength", 1}, {"description", "The task; must be self-contained"}})},
        {"background",
         JsonDocument::object(
             {{"type", "boolean"}, {"description", "Start the agent concurrently and return a task id immediately"}})},
    });
    return {"create_agent",
            "Hand a self-contained sub-task to another agent and get its conclusion back. Suited to work that can "
            "proceed without your step-by-step involvement.",
            tool_api::file::object_schema(std::move(properties), tool_api::file::string_list({"agent", "task"}))};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::agent::create_agent::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    const std::string agent(common::trim_unicode_white_space(args->agent));
    const std::string task(common::trim_unicode_white_space(args->task));
    if (agent.empty()) return tool_api::ToolOutput::failed_text("agent is required");
    if (task.empty()) return tool_api::ToolOutput::failed_text("task is required");
    if (!context.agents)
      return std::unexpected(tool_api::ToolError::unavailable("create_agent requires an agent runtime"));
    const std::vector<std::string> offered = context.agents->agents();
    if (std::ranges::find(offered, agent) == offered.end()) {
      const std::string names = offered.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(offered, ", "));
      return tool_api::ToolOutput::failed(fmt::format("no sub-agent named {}. Available: {}", agent, names));
    }

    tool_api::SpawnRequest request{.agent = agent,
                                   .task = task,
                                   .cancel = context.cancel,
                                   .parent_session_id = context.session_id,
                                   .background = args->background,
                                   .turn_id = context.turn_id,
                                   .call_id = context.call_id};
    if (args->background) return start_background(context, std::move(request));

    auto spawned = context.agents->spawn(std::move(request));
    if (!spawned) return tool_api::ToolOutput::failed(fmt::format("sub-agent {} failed: {}", agent, spawned.error()));
    auto out = tool_api::text_output_limited(context, spawned->text, tool_api::TruncationHint::NotRetrievable);
    if (!out) return std::unexpected(std::move(out.error()));
    return std::move(*out).push_display(transcript::tool_display::Agent{agent, spawned->session_id.to_string()});
  }

 private:
  static tool_api::ToolResult start_background(const tool_api::ToolContext& context, tool_api::SpawnRequest request) {
    if (!context.tasks)
      return std::unexpected(tool_api::ToolError::unavailable("background agents require a task runtime"));
    const std::string agent = request.agent;
    auto started = context.tasks->spawn_agent(std::move(request), context.agents);
    if (!started) return std::unexpected(tool_api::ToolError::failed(std::move(started.error())));
    return tool_api::ToolOutput::from_string(
        fmt::format("Sub-agent {} started in background as task {}. You will be notified when it finishes — its "
                    "conclusion arrives with the notification; do not poll.",
                    agent, *started));
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_create_agent() { return std::make_shared<CreateAgent>(); }

}  // namespace vantro::session_tools
