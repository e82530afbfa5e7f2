#pragma once
// The conversation tools of the session group, one maker each.

#include <memory>

#include "vantro/tool_api/tool.hpp"

namespace vantro::session_tools {

std::shared_ptr<const tool_api::Tool> make_ask_user();
std::shared_ptr<const tool_api::Tool> make_skill();
std::shared_ptr<const tool_api::Tool> make_create_agent();
std::shared_ptr<const tool_api::Tool> make_widget();

}  // namespace vantro::session_tools
