#include "inline_python.hpp"

#include <algorithm>

#include "../effect_words.hpp"
#include "../python_reader.hpp"

namespace vantro::policy_core::windows {

bool record_python_eval(const PathRoots& roots, const AnalysisContext& ctx, std::string_view head,
                        std::span<const std::optional<std::string>> args, bool cmd, Operations& out) {
  if ((head != "python" && head != "python3" && head != "py") || args.size() != 2 || !args[0] || !args[1] ||
      *args[0] != "-c")
    return false;
  const std::string_view code = *args[1];
  if (code.find_first_of(cmd ? "\"\\%" : "\"\\") != std::string_view::npos) return false;
  const auto reads = read_python_code(code);
  // Nothing confines these shells: the project's modules, writes and whole folders' contents are left to a person.
  if (!reads || !reads->project.empty() || !reads->writes.empty() || !reads->folders.empty() ||
      std::any_of(reads->variables.begin(), reads->variables.end(),
                  [](const std::string& v) { return effects::secret_name(v); }))
    return false;
  for (const auto& path : reads->files)
    out.emplace_back(PathAccess{classify_path(roots, path, ctx, false), Access::read});
  for (const auto& path : reads->listed)
    out.emplace_back(PathAccess{classify_path(roots, path, ctx, false), Access::read});
  return true;
}

}  // namespace vantro::policy_core::windows
