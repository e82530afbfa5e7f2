// Off Windows a path is looked up by its whole Windows text, as the other Windows readers do.
#include "repository_hooks.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "../submodule_sources.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core::windows {
namespace {

// Subcommands that read history and refs only: no hook runs for them, nor an index refresh the monitor answers.
constexpr std::string_view kHistoryReaders[] = {"log",       "show",         "blame",        "shortlog", "reflog",
                                                "rev-parse", "ls-files",     "ls-tree",      "cat-file", "describe",
                                                "show-ref",  "for-each-ref", "version",      "grep",     "remote",
                                                "rev-list",  "merge-base",   "count-objects"};

bool only_reads_history(const std::vector<std::optional<std::string>>& args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (!args[k]) return false;
    const std::string& a = *args[k];
    if (a == "-C" || a == "--namespace" || a == "--work-tree") {
      ++k;
      continue;
    }
    if (a.starts_with('-')) continue;
    return std::find(std::begin(kHistoryReaders), std::end(kHistoryReaders), a) != std::end(kHistoryReaders);
  }
  return false;
}

bool settings_run_programs(const std::string& config) {
  const auto text = read_text_up_to(config, 1 << 20);
  if (!text) return true;
  const std::string lower = common::ascii_lower(*text);
  return lower.find("hookspath") != std::string::npos || lower.find("fsmonitor") != std::string::npos ||
         lower.find("[include") != std::string::npos;
}

// The folder git starts from: the current one, or the one -C names from there.
std::optional<std::string> starting_folder(const PathRoots& roots, const AnalysisContext& ctx,
                                           const std::vector<std::optional<std::string>>& args) {
  std::string folder = ctx.cwd ? ctx.cwd->to_text() : std::string();
  for (std::size_t k = 0; k + 1 < args.size() && args[k] && args[k]->starts_with('-'); ++k)
    if (*args[k] == "-C") {
      if (!args[k + 1]) return std::nullopt;
      const ResolvedPath r = classify_path(roots, *args[k + 1], ctx, false);
      if (r.zone != Zone::workspace || !r.resolved) return std::nullopt;
      folder = *r.resolved;
      ++k;
    }
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace

bool runs_repository_programs(const PathRoots& roots, const AnalysisContext& ctx,
                              const std::vector<std::optional<std::string>>& args) {
  if (!roots.workspace || only_reads_history(args)) return false;
  namespace fs = std::filesystem;
  auto folder = starting_folder(roots, ctx, args);
  if (!folder) return true;
  // git finds its repository from that folder up. One above the workspace is not the workspace's to change, and
  // its hooks or hooksPath may run the workspace's files.
  const std::string top = common::ascii_lower(roots.workspace->to_text());
  std::error_code ec;
  std::string git;
  auto kind = fs::file_type::not_found;
  for (;;) {
    const bool above = !common::ascii_lower(*folder).starts_with(top);
    git = *folder + (folder->ends_with('\\') ? ".git" : "\\.git");
    kind = fs::symlink_status(fs::path(git), ec).type();
    if (kind != fs::file_type::not_found) {
      if (above) return true;
      break;
    }
    const std::size_t cut = folder->find_last_of('\\');
    if (cut == std::string::npos || cut + 1 >= folder->size()) return false;
    folder->resize(cut);
  }
  if (kind != fs::file_type::directory) return true;
  if (settings_run_programs(git + "\\config")) return true;
  const fs::path hooks(git + "\\hooks");
#ifdef _WIN32
  if (!fs::exists(hooks, ec)) return false;
  for (fs::directory_iterator it(hooks, ec), end; !ec && it != end; it.increment(ec))
    if (!it->path().filename().string().ends_with(".sample")) return true;
  return static_cast<bool>(ec);
#else
  // The hooks git knows, each looked up by name.
  constexpr std::string_view kHooks[] = {"applypatch-msg",     "pre-applypatch",
                                         "post-applypatch",    "pre-commit",
                                         "pre-merge-commit",   "prepare-commit-msg",
                                         "commit-msg",         "post-commit",
                                         "pre-rebase",         "post-checkout",
                                         "post-merge",         "pre-push",
                                         "pre-receive",        "update",
                                         "proc-receive",       "post-receive",
                                         "post-update",        "reference-transaction",
                                         "push-to-checkout",   "pre-auto-gc",
                                         "post-rewrite",       "sendemail-validate",
                                         "fsmonitor-watchman", "post-index-change",
                                         "p4-changelist",      "p4-prepare-changelist",
                                         "p4-post-changelist", "p4-pre-submit"};
  return std::any_of(std::begin(kHooks), std::end(kHooks), [&](std::string_view name) {
    return fs::exists(fs::symlink_status(hooks.string() + "\\" + std::string(name), ec));
  });
#endif
}

bool submodules_from_unjudged_sources(const PathRoots& roots, const AnalysisContext& ctx,
                                      const std::vector<std::optional<std::string>>& args, const Operations& done) {
  std::size_t k = 0;  // past git's own options, then submodule's
  for (; k < args.size() && args[k] && args[k]->starts_with('-'); ++k)
    if (*args[k] == "-C" || *args[k] == "-c") ++k;
  if (k >= args.size() || args[k] != "submodule") return false;
  for (++k; k < args.size() && args[k] && args[k]->starts_with('-');) ++k;
  if (k >= args.size() || !args[k] || !submodule_action_fetches(*args[k])) return false;
  for (const auto& op : done)
    if (const auto* p = std::get_if<PathAccess>(&op);
        p && p->access == Access::write &&
        (!p->target.resolved || common::ascii_lower(*p->target.resolved).ends_with("\\.gitmodules")))
      return true;
  auto folder = starting_folder(roots, ctx, args);
  if (!folder || !roots.workspace) return true;
  const std::string top = common::ascii_lower(roots.workspace->to_text());
  std::error_code ec;
  while (common::ascii_lower(*folder).starts_with(top)) {
    const std::string base = *folder + (folder->ends_with('\\') ? "" : "\\");
    if (std::filesystem::exists(std::filesystem::symlink_status(base + ".git", ec)))
      return submodule_file_reaches_local_paths(base + ".gitmodules");
    const std::size_t cut = folder->find_last_of('\\');
    if (cut == std::string::npos || cut + 1 >= folder->size()) break;
    folder->resize(cut);
  }
  return false;
}

}  // namespace vantro::policy_core::windows
