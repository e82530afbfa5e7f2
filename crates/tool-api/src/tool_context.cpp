#include "vantro/tool_api/tool_context.hpp"

#include "vantro/common/child_env.hpp"
#include "vantro/common/paths.hpp"
#include "vantro/tool_api/text.hpp"

namespace vantro::tool_api {

std::filesystem::path resolve_tool_path(const ToolContext& context, std::string_view text) {
  // "~" reads as the permission policy reads it, so that what the policy judged is what the tool touches.
  std::filesystem::path given{common::expand_home(text)};
  // An absolute argument replaces cwd; a relative one goes below it.
  return common::resolve_physical_path(context.cwd / given);
}

std::expected<void, ToolError> check_path_text(std::string_view field, std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return {};
  return std::unexpected(ToolError::invalid_arguments(std::string(field) + " must not contain a NUL character"));
}

std::expected<std::filesystem::path, ToolError> require_path_arg(const ToolContext& context, std::string_view field,
                                                                 std::string_view text) {
  if (auto checked = check_path_text(field, text); !checked) return std::unexpected(std::move(checked.error()));
  if (is_unicode_blank(text))
    return std::unexpected(ToolError::invalid_arguments(std::string(field) + " must not be empty"));
  return resolve_tool_path(context, text);
}

std::string tool_search_path(std::string_view path_env, const std::vector<std::filesystem::path>& dirs) {
  return common::append_search_path(path_env, dirs);
}

}  // namespace vantro::tool_api
