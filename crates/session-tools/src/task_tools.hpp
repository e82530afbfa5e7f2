#pragma once
// The background-task tools of the session group: task_list, task_stop and task_message.

#include "vantro/tool_api/registry/catalogue.hpp"

namespace vantro::session_tools {

tool_api::ToolList task_tools();

}  // namespace vantro::session_tools
