#include "vantro/mcp/mcp_tool.hpp"

#include <chrono>
#include <mutex>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/mcp/content_blocks.hpp"
#include "vantro/mcp/names.hpp"
#include "vantro/mcp/resolve.hpp"
#include "vantro/mcp/text_hygiene.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::mcp {

namespace {

using codec::JsonDocument;

// A server may send thousands of progress notifications a second; the turn sees at most one line per
// gap. A line that comes sooner is held and replaced by the next; the last one held shows at the end.
class ProgressLines {
 public:
  explicit ProgressLines(const tool_api::ToolContext& context) : context_(context) {}

  void add(std::string line) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_at_ && now - *shown_at_ < kGap) {
      held_ = std::move(line);
      return;
    }
    held_.reset();
    shown_at_ = now;
    context_.emit(tool_api::OutputStream::Progress, line);
  }

  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    if (held_) context_.emit(tool_api::OutputStream::Progress, *held_);
    held_.reset();
  }

 private:
  static constexpr std::chrono::milliseconds kGap{50};
  const tool_api::ToolContext& context_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> shown_at_;
  std::optional<std::string> held_;
  bool finished_ = false;
};

std::string number_text(const JsonDocument* value) {
  if (value == nullptr || !value->is_number()) return {};
  std::string out;
  codec::JsonWriter(out).document(*value);
  return out;
}

// One progress line per `notifications/progress`: "{progress}/{total} {message}", cleaned.
std::string progress_line(const JsonDocument& params) {
  std::string line = number_text(params.find("progress"));
  if (const std::string total = number_text(params.find("total")); !total.empty()) line += "/" + total;
  if (const JsonDocument* message = params.find("message"); message != nullptr && message->is_string()) {
    line.append(line.empty() ? "" : " ").append(message->as_string());
  }
  return sanitize_server_text(line);
}

}  // namespace

McpTool::McpTool(std::shared_ptr<const common::ServerDef> server, std::shared_ptr<const ToolSpec> spec,
                 std::shared_ptr<McpPool> pool, bool project_trusted)
    : name_(mcp_tool_name(server->id, spec->name)),
      server_(std::move(server)),
      spec_(std::move(spec)),
      pool_(std::move(pool)),
      project_trusted_(project_trusted) {}

tool_api::ToolIdentity McpTool::identity() const {
  return {name_, tool_api::kMcpSource, tool_api::mcp_tool_effect({spec_->hints.read_only, spec_->hints.destructive})};
}

bool McpTool::modifies_workspace() const {
  return tool_api::mcp_tool_modifies_workspace({spec_->hints.read_only, spec_->hints.destructive});
}

tool_api::ToolDefinition McpTool::definition() const {
  std::string description(common::trim_unicode_white_space(spec_->description.value_or("")));
  if (description.empty()) {
    description = "The `" + sanitize_server_text(spec_->name) + "` tool of the MCP server `" +
                  sanitize_server_text(server_->id) + "`. The server provided no description.";
  }
  return {name_, std::move(description), spec_->input_schema};
}

tool_api::ToolResult McpTool::execute(const tool_api::ToolContext& context, std::string_view arguments) const {
  std::optional<JsonDocument> args;
  if (!common::is_unicode_blank(arguments)) {
    auto parsed = codec::parse_json(arguments);
    if (!parsed) return std::unexpected(tool_api::ToolError::invalid_arguments(parsed.error().message()));
    if (!parsed->is_object()) {
      return std::unexpected(tool_api::ToolError::invalid_arguments("the arguments must be a JSON object"));
    }
    args = std::move(*parsed);
  }
  if (context.cancel.stop_requested()) return tool_api::ToolOutput::cancelled("`" + name_ + "` was not called");

  const std::string& server = server_->id;
  auto resolved =
      resolve_server(ResolveContext::standard(context.workspace_root, project_trusted_), *server_, context.session_id);
  if (!resolved) {
    std::string text =
        "MCP server `" + server + "` is not configured: " + sanitize_server_text(resolved.error().message());
    if (const auto inputs = required_inputs(*server_); !inputs.empty()) {
      text += ". It needs: ";
      for (std::size_t i = 0; i < inputs.size(); ++i) text += (i > 0 ? ", " : "") + inputs[i];
      text += ".";
    }
    return tool_api::ToolOutput::failed(std::move(text));
  }

  if (const std::string line = "MCP " + sanitize_server_text(server) + ": " + sanitize_server_text(spec_->name);
      !line.empty()) {
    context.emit(tool_api::OutputStream::Progress, line);
  }
  auto interaction = std::make_shared<InteractionContext>();
  interaction->call_id = context.call_id;
  interaction->ui = context.interaction;
  interaction->session_id = context.session_id;
  interaction->turn_id = context.turn_id;

  auto connection =
      pool_->get(*server_, *resolved,
                 ConnectContext{context.workspace_root, *interaction, nullptr, context.confinement}, context.cancel);
  if (context.cancel.stop_requested()) {
    return tool_api::ToolOutput::cancelled("`" + name_ + "` was not called because connecting to MCP server `" +
                                           server + "` was interrupted");
  }
  if (!connection) return tool_api::ToolOutput::failed(sanitize_server_text(connection.error().message()));

  CallOptions options;
  options.stop = context.cancel;
  options.interaction = interaction;
  auto progress = std::make_shared<ProgressLines>(context);
  options.progress = [progress](const JsonDocument& params) {
    if (std::string line = progress_line(params); !line.empty()) progress->add(std::move(line));
  };
  auto result = (*connection)->call_tool(spec_->name, std::move(args), pool_->settings().call_timeout, options);
  progress->finish();
  if (!result) {
    if (context.cancel.stop_requested()) {
      return tool_api::ToolOutput::cancelled("`" + name_ + "` was interrupted; the server may have carried on with it");
    }
    tool_api::ToolOutput out = tool_api::ToolOutput::failed(sanitize_server_text(result.error().message()));
    if (result.error().is<McpError::Timeout>()) out.outcome = tool_api::ToolOutcome::TimedOut;
    return out;
  }
  return render_call_result(spec_->name, *result, context);
}

}  // namespace vantro::mcp
