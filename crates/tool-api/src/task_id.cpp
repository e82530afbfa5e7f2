#include "vantro/tool_api/task_id.hpp"

#include <string>

#include "vantro/common/escape.hpp"

namespace vantro::tool_api::task {

std::expected<common::TaskId, ToolError> parse_task_id_arg(std::string_view text) {
  auto id = common::TaskId::from_str(text);
  if (!id) return std::unexpected(ToolError::invalid_arguments("invalid task_id: " + common::quote_escaped(text)));
  return *id;
}

}  // namespace vantro::tool_api::task
