// Where a command reaches through the links in the workspace beyond its operands: the links below a folder
// that a recursive, link-following read walks into, and the folder that a build or version-control tool's
// own folder option moves it into.
#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "vantro/common/ascii.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/word_table.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/posix_paths.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

// Entries looked at below one folder; past them what the links lead to is not known.
constexpr std::size_t kMaxWalkedEntries = 20000;

bool short_cluster_has(std::string_view w, char letter) {
  return w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.find(letter, 1) != std::string_view::npos;
}

bool any_word(std::span<const Word> args, auto&& test) {
  for (const auto& w : args)
    if (auto lit = w.literal_text(); lit && test(std::string_view(*lit))) return true;
  return false;
}

// The command walks the folders it is given and follows every link it meets there.
bool follows_links_recursively(std::string_view name, std::span<const Word> args) {
  auto has = [&](char letter, std::string_view long_name) {
    return any_word(args, [&](std::string_view w) { return short_cluster_has(w, letter) || w == long_name; });
  };
  if (name == "grep" || name == "egrep" || name == "fgrep") return has('R', "--dereference-recursive");
  if (name == "rg") return has('L', "--follow");
  if (name == "zip") return (has('r', "--recurse-paths") || has('R', "--recurse-patterns")) && !has('y', "--symlinks");
  if (name == "tar" || name == "bsdtar") {
    const bool old_form = !args.empty() && !args[0].literal_text().value_or("-").starts_with("-") &&
                          args[0].literal_text()->find('h') != std::string::npos;
    return old_form || has('h', "--dereference") || (name == "bsdtar" && has('L', "--dereference"));
  }
  if (name == "du" || name == "cp" || name == "ls" || name == "find" || name == "chmod" || name == "chown" ||
      name == "chgrp")
    return has('L', "--dereference") || (name == "find" && has('L', "-follow"));
  if (name == "rsync")
    return has('L', "--copy-links") || has('k', "--copy-dirlinks") ||
           any_word(args, [](std::string_view w) { return w == "--copy-unsafe-links"; });
  return false;
}

// A build or version-control tool's option that moves it into another folder before it does anything.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kFolderOptions{{
    {"make", "-C"},
    {"make", "--directory"},
    {"gmake", "-C"},
    {"git", "-C"},
    {"ninja", "-C"},
    {"meson", "-C"},
    {"ctest", "--test-dir"},
    {"npm", "--prefix"},
    {"pnpm", "-C"},
    {"pnpm", "--dir"},
    {"yarn", "--cwd"},
    {"go", "-C"},
    {"cargo", "-C"},
    {"cmake", "-S"},
    {"composer", "--working-dir"},
    {"composer", "-d"},
    {"uv", "--directory"},
    {"poetry", "-C"},
    {"poetry", "--directory"},
}};

// Document and manifest builds that read every file below their folders through its links: mkdocs copies its
// docs folder into the site, helm renders a chart's files, kustomize loads what its folder names.
bool renders_folders(std::string_view name, std::span<const Word> args) {
  if (name != "mkdocs" && name != "helm" && name != "kustomize" && name != "kubectl") return false;
  const std::string first = args.empty() ? std::string() : args[0].literal_text().value_or("");
  if (name == "mkdocs") return first == "build" || first == "serve" || first == "gh-deploy";
  if (name == "helm") return first == "template" || first == "lint" || first == "package" || first == "install";
  if (name == "kustomize") return first == "build";
  if (name == "kubectl") return first == "kustomize" || first == "apply";
  return false;
}

// mkdocs' docs folder: the config's docs_dir, docs beside it when it names none.
std::string mkdocs_docs_folder(const std::string& cwd) {
  std::string folder = "docs";
  for (const char* config : {"mkdocs.yml", "mkdocs.yaml"}) {
    const auto text = common::read_file_if_exists(cwd + "/" + config);
    if (!text || !*text) continue;
    const std::string& t = **text;
    for (std::size_t at = t.find("docs_dir:"); at != std::string::npos; at = t.find("docs_dir:", at + 1)) {
      if (at != 0 && t[at - 1] != '\n') continue;
      const auto end = t.find('\n', at);
      const std::string_view value = std::string_view(t).substr(at + 9, end == std::string::npos ? end : end - at - 9);
      folder = std::string(common::trim_end_chars(common::trim_start_chars(value, " \t\"'"), " \t\r\"'"));
      break;
    }
    break;
  }
  return folder.starts_with('/') ? folder : cwd + "/" + folder;
}

}  // namespace

void PosixAnalyzer::note_links_followed(std::string_view name, std::span<const Word> args,
                                        const std::optional<std::string>& cwd) {
  if (renders_folders(name, args)) {
    std::vector<std::string> folders;
    for (const auto& w : args.subspan(1)) {
      auto lit = w.literal_text();
      if (!lit) continue;
      std::string_view text = *lit;
      // kubectl's manifests folder written on to its option.
      if (name == "kubectl" && text.starts_with("--filename=")) text.remove_prefix(11);
      else if (name == "kubectl" && text.starts_with("-f") && text.size() > 2)
        text.remove_prefix(text[2] == '=' ? 3 : 2);
      if (text.starts_with("-")) continue;
      const ResolvedPath at = resolve_value(text, cwd);
      std::error_code ec;
      if (at.resolved && at.zone == Zone::workspace && std::filesystem::is_directory(*at.resolved, ec))
        folders.push_back(*at.resolved);
    }
    // kubectl prints a manifest it cannot take as an object in its error: a link's target is shown.
    if (name == "kubectl" && args[0].literal_text() == "apply") {
      for (const auto& folder : folders) note_links_below(folder, cwd);
      return;
    }
    // Another config, or a docs folder not found, may place the docs anywhere below.
    std::error_code ec;
    if (name == "mkdocs" && cwd) {
      const std::string docs = mkdocs_docs_folder(*cwd);
      const bool other_config = std::any_of(args.begin(), args.end(), [](const Word& w) {
        const std::string t = w.literal_text().value_or("-f");
        return t.starts_with("-f") || t.starts_with("--config-file");
      });
      folders.push_back(!other_config && std::filesystem::is_directory(docs, ec) ? docs : *cwd);
    } else if (folders.empty() && cwd) {
      folders.push_back(*cwd);
    }
    for (const auto& folder : folders)
      if (std::filesystem::is_directory(folder, ec)) note_links_below(folder, cwd);
    return;
  }
  if (!follows_links_recursively(name, args)) return;
  bool any_folder = false;
  for (const auto& w : args) {
    auto lit = w.literal_text();
    if (!lit || lit->starts_with("-")) continue;
    const ResolvedPath at = resolve_word_path(w, cwd);
    std::error_code ec;
    if (!at.resolved || at.zone != Zone::workspace || !std::filesystem::is_directory(*at.resolved, ec)) continue;
    any_folder = true;
    note_links_below(*at.resolved, cwd);
  }
  // grep -R and rg walk the folder they are in when given none.
  if (!any_folder && (name == "grep" || name == "egrep" || name == "fgrep" || name == "rg") && cwd)
    note_links_below(*cwd, cwd);
}

// Each link below `folder` that leads out of the workspace is read where it leads.
void PosixAnalyzer::note_links_below(const std::string& folder, const std::optional<std::string>& cwd) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  std::size_t seen = 0;
  for (; !ec && it != end; it.increment(ec)) {
    if (++seen > kMaxWalkedEntries) {
      opaque("too many files below the folder to see where their links lead (not analyzed)", folder);
      return;
    }
    if (!it->is_symlink(ec)) continue;
    const ResolvedPath target = resolve_value(it->path().string(), cwd);
    if (target.zone != Zone::workspace) {
      out_.emplace_back(PathAccess{target, Access::read});
      return;
    }
  }
}

// What the reader opens: each found file, where its link leads, and a secret's file by its name.
void PosixAnalyzer::note_found_files(const FoundFiles& found, const std::optional<std::string>& cwd) {
  namespace fs = std::filesystem;
  auto fed = [&](const std::string& name) {
    if (!found.name_pattern) return true;
    return matches_name_pattern(*found.name_pattern, found.folded ? common::ascii_lower(name) : name);
  };
  // What the line wrote, cloned, extracted or linked there before find lists it is not on disk yet.
  auto changed_there = [&](const std::string& folder) {
    if (roots_.resolver.has_made_links()) return true;
    for (const auto& below : roots_.unknown_below)
      if (path_starts_with(below, folder) || path_starts_with(folder, below)) return true;
    for (const auto& op : out_) {
      if (std::holds_alternative<Script>(op)) return true;
      const auto* p = std::get_if<PathAccess>(&op);
      if (p && p->access != Access::read &&
          (!p->target.resolved || path_starts_with(*p->target.resolved, folder) ||
           path_starts_with(folder, *p->target.resolved)))
        return true;
    }
    return false;
  };
  if (found.picks_secrets) {
    opaque("find picks files by a secret's name for a reader", found.starts.front().raw);
    return;
  }
  for (const auto& start : found.starts) {
    std::error_code ec;
    if (start.zone != Zone::workspace || !start.resolved || fs::is_symlink(*start.resolved, ec)) {
      out_.emplace_back(PathAccess{start.resolved ? resolve_value(*start.resolved, cwd) : start, Access::read});
      continue;
    }
    if (changed_there(*start.resolved)) {
      opaque("the line changes the folder before find lists it for a reader (not analyzed)", *start.resolved);
      return;
    }
    if (!fs::is_directory(*start.resolved, ec)) {
      // A file given as the start point is printed itself; a missing one prints nothing.
      if (fs::exists(*start.resolved, ec) && is_sensitive_file_name(fs::path(*start.resolved).filename().string()))
        out_.emplace_back(PathAccess{start, Access::read});
      continue;
    }
    fs::recursive_directory_iterator it(*start.resolved, fs::directory_options::none, ec), end;
    std::size_t seen = 0;
    for (; !ec && it != end; it.increment(ec)) {
      if (++seen > kMaxWalkedEntries) {
        opaque("too many files below the folder to see what a reader is given (not analyzed)", *start.resolved);
        return;
      }
      const std::string name = it->path().filename().string();
      // xargs would split the name, or read its quotes, and hand the pieces on as other words.
      if (found.lines && name.find_first_of(" \t\n\v\f\r'\"\\") != std::string::npos) {
        opaque("a name below the folder holds a blank or a quote that xargs splits at (not analyzed)",
               it->path().string());
        return;
      }
      if (!fed(name)) continue;
      const ResolvedPath at = resolve_value(it->path().string(), cwd);
      if (at.zone != Zone::workspace || is_sensitive_file_name(name)) {
        out_.emplace_back(PathAccess{at, Access::read});
        return;
      }
    }
    // A folder that could not be read to its end may hold anything.
    if (ec) opaque("a folder below the start point could not be read (not analyzed)", *start.resolved);
  }
}

void PosixAnalyzer::note_folder_options(std::string_view name, std::span<const Word> args,
                                        const std::optional<std::string>& cwd) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto lit = args[k].literal_text();
    if (!lit || *lit == "--") return;
    for (const auto& [program, option] : kFolderOptions) {
      if (program != name) continue;
      std::optional<std::string> value;
      if (*lit == option && k + 1 < args.size()) value = args[k + 1].literal_text();
      else if (option.starts_with("--") && lit->starts_with(std::string(option) + "="))
        value = lit->substr(option.size() + 1);
      else if (!option.starts_with("--") && lit->size() > 2 && lit->starts_with(option)) value = lit->substr(2);
      if (value) out_.emplace_back(Cwd{resolve_value(*value, cwd)});
    }
  }
}

}  // namespace vantro::policy_core
