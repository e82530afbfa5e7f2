#include "inline_node.hpp"

#include <algorithm>

#include "../effect_words.hpp"
#include "../inline_code.hpp"
#include "../javascript_reader.hpp"
#include "vantro/common/ascii.hpp"

namespace vantro::policy_core::windows {

bool record_node_eval(const PathRoots& roots, const AnalysisContext& ctx, std::string_view head,
                      std::span<const std::optional<std::string>> args, bool cmd, Operations& out) {
  if (head != "node" || args.size() != 2 || !args[0] || !args[1]) return false;
  const std::string_view option = *args[0], code = *args[1];
  if (option != "-e" && option != "-p" && option != "--eval" && option != "--print") return false;
  if (code.find_first_of(cmd ? "\"\\%" : "\"\\") != std::string_view::npos) return false;
  const auto js = read_javascript_code(code);
  // The environment is where secrets live: a variable read by a secret's name asks.
  if (!js || std::any_of(js->variables.begin(), js->variables.end(),
                         [](const std::string& v) { return effects::secret_name(v); }))
    return false;
  for (const auto& path : js->required) {
    const ResolvedPath file = classify_path(roots, path, ctx, false);
    if (!file.resolved) return false;
    const std::string name = common::ascii_lower(*file.resolved);
    const bool beside = std::any_of(out.begin(), out.end(), [&](const Operation& op) {
      const auto* p = std::get_if<PathAccess>(&op);
      return p && p->access != Access::read && p->target.resolved &&
             common::ascii_lower(*p->target.resolved).starts_with(name);
    });
    if (beside) {
      out.emplace_back(Opaque{"node loads what the line wrote in place of " + path, path});
      return true;
    }
  }
  for (const auto& path : js->files) out.emplace_back(PathAccess{classify_path(roots, path, ctx, false), Access::read});
  return true;
}

}  // namespace vantro::policy_core::windows
