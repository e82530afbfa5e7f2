#include "vantro/tools/tool_context.hpp"

#include "vantro/common/paths.hpp"
#include "vantro/tools/text.hpp"

namespace vantro::tools {

std::filesystem::path resolve_tool_path(const ToolContext& context, std::string_view text) {
  std::filesystem::path given{std::string(text)};
  // An absolute argument replaces cwd; a relative one goes below it.
  return common::resolve_physical_path(context.cwd / given);
}

std::expected<std::filesystem::path, ToolError> require_path_arg(const ToolContext& context, std::string_view field,
                                                                 std::string_view text) {
  if (is_unicode_blank(text)) return std::unexpected(ToolError::invalid_arguments(std::string(field) + " must not be empty"));
  return resolve_tool_path(context, text);
}

std::string tool_search_path(std::string_view path_env, const std::vector<std::filesystem::path>& dirs) {
  std::vector<std::string_view> listed;
  for (std::size_t start = 0; start <= path_env.size();) {
    std::size_t colon = path_env.find(':', start);
    if (colon == std::string_view::npos) colon = path_env.size();
    listed.push_back(path_env.substr(start, colon - start));
    start = colon + 1;
  }
  std::string out(path_env);
  std::vector<std::string> added;
  for (const auto& dir : dirs) {
    const std::string& text = dir.native();
    if (text.empty()) continue;
    bool present = false;
    for (std::string_view entry : listed) present = present || entry == text;
    for (const std::string& entry : added) present = present || entry == text;
    if (present) continue;
    if (!out.empty()) out.push_back(':');
    out += text;
    added.push_back(text);
  }
  return out;
}

}  // namespace vantro::tools
