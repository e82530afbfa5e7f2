#pragma once
// The task_id argument of task_stop and task_message.

#include <expected>
#include <string_view>

#include "vantro/common/ids.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::tool_api::task {

// The text read as a UUID in one of its four forms, unchanged (nothing trimmed); otherwise InvalidArguments
// "invalid task_id: \"<text>\"" (quoted with backslash escapes).
[[nodiscard]] std::expected<common::TaskId, ToolError> parse_task_id_arg(std::string_view text);

}  // namespace vantro::tool_api::task
