#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "effect_words.hpp"
#include "python_reader.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/posix_paths.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {

bool PosixAnalyzer::record_python_reads(const std::string& code, const AnalysisState& state) {
  const auto reads = read_python_code(code);
  if (!reads) return false;
  // The environment is where secrets live: a variable read by a secret's name asks.
  if (std::any_of(reads->variables.begin(), reads->variables.end(),
                  [](const std::string& v) { return effects::secret_name(v); }))
    return false;
  // Python looks for modules in the working folder first, the ones its libraries import in turn too: a module or
  // a folder the line wrote there may be what runs.
  const auto here = resolve_value(".", state.cwd).resolved;
  if (here && std::any_of(fetched_.begin(), fetched_.end(), [&](const std::string& f) {
        if (!path_starts_with(f, *here) || f.size() <= here->size() + 1) return false;
        const std::string_view rest = std::string_view(f).substr(here->size() + 1);
        return rest.find('/') != std::string_view::npos || rest.ends_with(".py") || rest.ends_with(".pyc") ||
               rest.ends_with(".so") || rest.ends_with(".pth");
      }))
    return false;
  // The project's own modules run as python -m runs them: each a regular file here that nothing in the line
  // wrote, a package's __init__ with it.
  std::vector<ResolvedPath> scripts;
  auto regular = [&](const std::string& candidate) -> std::optional<ResolvedPath> {
    ResolvedPath path = resolve_value(candidate, state.cwd);
    struct stat st;
    if (path.zone != Zone::workspace || !path.resolved || is_fetched(path.resolved) ||
        ::stat(path.resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return std::nullopt;
    return path;
  };
  for (const auto& m : reads->project) {
    std::string prefix;
    for (std::size_t at = 0;;) {
      const std::size_t slash = m.find('/', at);
      prefix = m.substr(0, slash);
      const bool leaf = slash == std::string::npos;
      if (auto package = regular(prefix + "/__init__.py")) scripts.push_back(*package);
      else if (auto file = leaf ? regular(prefix + ".py") : std::nullopt) scripts.push_back(*file);
      else return false;
      if (leaf) break;
      at = slash + 1;
    }
  }
  std::vector<ResolvedPath> read;
  for (const auto& path : reads->files) read.push_back(resolve_value(path, state.cwd));
  for (const auto& path : reads->folders) read.push_back(resolve_value(path, state.cwd));
  // A Path made of a folder, or a loop over a listing, reads what the folder holds.
  if (std::any_of(read.begin(), read.end(), [&](const ResolvedPath& p) { return lists_secrets_below(p); }))
    return false;
  for (const auto& path : reads->listed) read.push_back(resolve_value(path, state.cwd));
  for (auto& path : read) out_.emplace_back(PathAccess{std::move(path), Access::read});
  for (auto& s : scripts) out_.emplace_back(Script{"python", std::move(s)});
  return true;
}

bool PosixAnalyzer::lists_secrets_below(const ResolvedPath& folder) const {
  namespace fs = std::filesystem;
  constexpr std::size_t kMaxListed = 20000;
  std::error_code ec;
  if (folder.zone != Zone::workspace || !folder.resolved || !fs::is_directory(*folder.resolved, ec)) return false;
  std::size_t seen = 0;
  fs::recursive_directory_iterator it(*folder.resolved, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (++seen > kMaxListed || is_sensitive_file_name(it->path().filename().string())) return true;
    if (resolve_value(it->path().string(), std::nullopt).zone != Zone::workspace) return true;
  }
  return static_cast<bool>(ec);
}

}  // namespace vantro::policy_core
