// task_list, task_stop and task_message: the conversation's own view of its background tasks. Each reads
// its arguments, asks the task runtime of the context for this session, and words the answer.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "task_tools.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/args/task.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/task_id.hpp"
#include "vantro/tool_api/task_runtime.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::session_tools {
namespace {

using codec::JsonDocument;

constexpr std::string_view kRuntime = "background task runtime";

JsonDocument schema(JsonDocument properties, std::vector<std::string_view> required) {
  JsonDocument out = JsonDocument::object({{"type", "object"}, {"properties", std::move(properties)}});
  if (!required.empty()) {
    JsonDocument names = JsonDocument::array();
    for (std::string_view name : required) names.push_back(std::string(name));
    out.insert_or_assign("required", std::move(names));
  }
  out.insert_or_assign("additionalProperties", false);
  return out;
}

JsonDocument string_property(std::optional<std::string_view> description) {
  JsonDocument out = JsonDocument::object({{"type", "string"}, {"minLength", 1}});
  if (description) out.insert_or_assign("description", std::string(*description));
  return out;
}

class TaskList final : public tool_api::BuiltinTool {
 public:
  TaskList() : BuiltinTool("task_list") {}

  tool_api::ToolDefinition definition() const override {
    return {"task_list",
            "List background tasks created by this conversation. Do not poll it; completion notifications arrive "
            "automatically.",
            schema(JsonDocument::object(), {})};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::task::Empty>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    if (!context.tasks) return std::unexpected(tool_api::ToolError::unavailable(kRuntime));
    auto listed = context.tasks->list_tasks(context.session_id);
    if (!listed) return std::unexpected(tool_api::ToolError::failed(std::move(listed.error())));
    if (listed->empty()) return tool_api::ToolOutput::text("No background tasks.");
    std::vector<std::string> rows;
    rows.reserve(listed->size());
    for (const auto& task : *listed)
      rows.push_back(fmt::format("{}  {}  {}", task.task_id, task.state, task.is_agent ? task.agent : "process"));
    return tool_api::ToolOutput::from_string(fmt::format("task_id  state  executor\n{}", fmt::join(rows, "\n")));
  }
};

class TaskStop final : public tool_api::BuiltinTool {
 public:
  TaskStop() : BuiltinTool("task_stop") {}

  tool_api::ToolDefinition definition() const override {
    return {"task_stop", "Stop one background task. A task that already ended is unchanged.",
            schema(JsonDocument::object(
                       {{"task_id", string_property("Task id returned when the background work started")}}),
                   {"task_id"})};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::task::TaskArgs>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    auto id = tool_api::task::parse_task_id_arg(args->task_id);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!context.tasks) return std::unexpected(tool_api::ToolError::unavailable(kRuntime));
    const std::string text = id->to_string();
    if (auto stopped = context.tasks->stop_task(context.session_id, text); !stopped)
      return std::unexpected(tool_api::ToolError::failed(std::move(stopped.error())));
    return tool_api::ToolOutput::from_string(fmt::format("Stop requested for background task {}.", text));
  }
};

class TaskMessage final : public tool_api::BuiltinTool {
 public:
  TaskMessage() : BuiltinTool("task_message") {}

  tool_api::ToolDefinition definition() const override {
    return {"task_message",
            "Send additional guidance to a running background agent. The message is injected at the agent's next "
            "safe model-round checkpoint.",
            schema(JsonDocument::object(
                       {{"task_id", string_property(std::nullopt)}, {"message", string_property(std::nullopt)}}),
                   {"task_id", "message"})};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::task::TaskMessageArgs>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    auto id = tool_api::task::parse_task_id_arg(args->task_id);
    if (!id) return std::unexpected(std::move(id.error()));
    const std::string message(common::trim_unicode_white_space(args->message));
    if (message.empty()) return tool_api::ToolOutput::failed_text("message is required");
    if (!context.tasks) return std::unexpected(tool_api::ToolError::unavailable(kRuntime));
    const std::string text = id->to_string();
    if (auto sent = context.tasks->send_message(context.session_id, text, message); !sent)
      return std::unexpected(tool_api::ToolError::failed(std::move(sent.error())));
    return tool_api::ToolOutput::from_string(fmt::format("Message queued for background agent task {}.", text));
  }
};

}  // namespace

tool_api::ToolList task_tools() {
  return {std::make_shared<TaskList>(), std::make_shared<TaskStop>(), std::make_shared<TaskMessage>()};
}

}  // namespace vantro::session_tools
