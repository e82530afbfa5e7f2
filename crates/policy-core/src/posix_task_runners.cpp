// just and task look for their recipe file in the folder they run in and then in each folder above: with none in
// the workspace they run one from above it, which is no file of the project's. A file or folder given on the line
// is where they read; the forms keep it here.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vantro/common/word_table.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/posix_paths.hpp"

namespace vantro::policy_core {
namespace {

constexpr std::array<std::string_view, 4> kJustfiles{"justfile", "Justfile", "JUSTFILE", ".justfile"};
constexpr std::array<std::string_view, 8> kTaskfiles{"Taskfile.yml",       "taskfile.yml",      "Taskfile.yaml",
                                                     "taskfile.yaml",      "Taskfile.dist.yml", "taskfile.dist.yml",
                                                     "Taskfile.dist.yaml", "taskfile.dist.yaml"};

// just's options whose value is given apart: that word is no recipe.
constexpr std::array<std::string_view, 8> kJustValued{
    "-f", "--justfile", "-d", "--working-directory", "-s", "--show", "--list-heading", "--list-prefix"};

// A recipe file is a page or two; past this it is not read.
constexpr std::size_t kMaxRecipeFileBytes = 256 * 1024;

bool regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The value of `option` (or of its long name) among the words: given apart or written on with "=".
std::optional<std::string> option_value(std::span<const Word> args, std::string_view option, std::string_view name) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto lit = args[k].literal_text();
    if (!lit) continue;
    if ((*lit == option || *lit == name) && k + 1 < args.size()) return args[k + 1].literal_text();
    for (const std::string_view given : {option, name})
      if (lit->size() > given.size() + 1 && lit->starts_with(given) && (*lit)[given.size()] == '=')
        return lit->substr(given.size() + 1);
  }
  return std::nullopt;
}

// A justfile with "set fallback" hands a recipe it lacks to the next justfile above it, and so on up: whether the
// chain leaves the workspace. Any "fallback" in the text counts, and a file too large to read.
bool falls_back_above(std::string file, const std::string& workspace) {
  for (;;) {
    std::ifstream in(file, std::ios::binary);
    std::string text(kMaxRecipeFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.gcount() > static_cast<std::streamsize>(kMaxRecipeFileBytes)) return true;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.find("fallback") == std::string::npos) return false;
    std::string dir = file.substr(0, file.rfind('/'));
    std::optional<std::string> next;
    while (!next && dir.rfind('/') != std::string::npos && dir.rfind('/') != 0) {
      dir.resize(dir.rfind('/'));
      if (!path_starts_with(dir, workspace)) return true;
      for (const std::string_view candidate : kJustfiles)
        if (regular_file(dir + "/" + std::string(candidate))) {
          next = dir + "/" + std::string(candidate);
          break;
        }
    }
    if (!next) return true;
    std::error_code ec;
    file = std::filesystem::canonical(*next, ec).string();
    if (ec || !path_starts_with(file, workspace)) return true;
  }
}

}  // namespace

bool PosixAnalyzer::runs_foreign_recipes(std::string_view name, std::span<const Word> args,
                                         const std::optional<std::string>& cwd) {
  if (!cwd) return false;
  const bool just = name == "just";
  std::optional<std::string> file = option_value(args, just ? "-f" : "-t", just ? "--justfile" : "--taskfile");
  std::optional<std::string> start = cwd;
  if (!just)
    if (const auto dir = option_value(args, "-d", "--dir")) start = resolve_value(*dir, cwd).resolved;
  // "just sub/test": the recipe test of the justfile found from sub.
  for (std::size_t k = 0; just && k < args.size(); ++k) {
    const auto lit = args[k].literal_text();
    if (!lit) continue;
    if (common::in_table(kJustValued, *lit)) ++k;
    if (lit->starts_with('-')) continue;
    if (const auto slash = lit->rfind('/'); slash != std::string::npos)
      start = resolve_value(slash == 0 ? std::string("/") : lit->substr(0, slash), cwd).resolved;
    break;
  }
  // A file an earlier command wrote, or one below a folder it wrote (an unknown target may be anything).
  const auto written_earlier = [&](const std::string& at) {
    return is_fetched(at) || std::any_of(out_.begin(), out_.end(), [&](const Operation& op) {
             const auto* p = std::get_if<PathAccess>(&op);
             return p && p->access != Access::read &&
                    (!p->target.resolved || path_starts_with(at, *p->target.resolved));
           });
  };
  std::optional<std::string> found;
  bool written = false;
  if (file) {
    found = resolve_value(*file, cwd).resolved;
  } else {
    for (std::string dir = start.value_or(""); !found && path_starts_with(dir, roots_.workspace);) {
      for (const std::string_view candidate :
           just ? std::span<const std::string_view>(kJustfiles) : std::span<const std::string_view>(kTaskfiles)) {
        const std::string at = dir + "/" + std::string(candidate);
        // One the line writes here is found before any the judgement sees above it or later in the list.
        written = written_earlier(at);
        if (written || regular_file(at)) {
          found = at;
          break;
        }
      }
      const auto slash = dir.rfind('/');
      if (slash == std::string::npos || slash == 0) break;
      dir.resize(slash);
    }
  }
  // What a recipe file imports (just's import and mod, task's includes) is read at run time: one the line
  // wrote is no file of the project's.
  const auto imported = [&](std::string_view f) {
    const std::string_view base = f.substr(f.rfind('/') + 1);
    return just ? base.ends_with(".just") || std::find(kJustfiles.begin(), kJustfiles.end(), base) != kJustfiles.end()
                : base.ends_with(".yml") || base.ends_with(".yaml");
  };
  written = written || (found && written_earlier(*found)) || std::any_of(fetched_.begin(), fetched_.end(), imported);
  for (const Operation& op : out_)
    if (const auto* p = std::get_if<PathAccess>(&op); p && p->access != Access::read && p->target.resolved)
      written = written || imported(*p->target.resolved);
  std::error_code ec;
  const std::string real = found ? std::filesystem::canonical(*found, ec).string() : std::string();
  if (found && !written && !ec && regular_file(real) && path_starts_with(real, roots_.workspace) &&
      !is_fetched(found) && !is_fetched(real) && !(just && falls_back_above(real, roots_.workspace)))
    return false;
  opaque(std::string(name) + " runs a recipe file that is not the workspace's own", join_words(args));
  return true;
}

}  // namespace vantro::policy_core
