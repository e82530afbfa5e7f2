// `for d in $(find … -printf '%h\n'); do (cd "$d" && …); done`: the folders find prints below the workspace, read
// from the disk at judgement, as the places a cd in the loop goes.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

constexpr std::size_t kMaxWalked = 20000;

// A name the shell would split, glob or read otherwise, once it stands unquoted in the loop's list.
bool splits(std::string_view name) { return name.find_first_of(" \t\n\v\f\r'\"\\*?[]{}$`") != std::string::npos; }

}  // namespace

// find's start points, then tests that only narrow what it prints, printing folders: each folder's parent of a
// match (-printf '%h\n') or the folders themselves (-type d). Every folder below the start points is a candidate
// unless a literal -name picks them; each must be a plain folder of the workspace outside git's own.
std::optional<std::vector<std::string>> PosixAnalyzer::folders_find_prints(std::span<const std::string> words,
                                                                           const std::optional<std::string>& cwd) {
  namespace fs = std::filesystem;
  if (words.empty() || words[0] != "find" || !cwd) return std::nullopt;
  std::vector<std::string> starts;
  std::size_t k = 1;
  for (; k < words.size() && !words[k].starts_with('-') && words[k] != "!" && words[k] != "("; ++k) {
    const std::string& s = words[k];
    if (s.starts_with('/') || s.starts_with('~') || s == ".." || s.starts_with("../") ||
        s.find("/../") != std::string::npos || s.ends_with("/..") || splits(s))
      return std::nullopt;
    starts.push_back(s);
  }
  if (starts.empty()) starts.push_back(".");
  std::optional<std::string> name;  // a literal -name: only its parents are printed
  bool parents = false, folders = false;
  for (; k < words.size(); ++k) {
    const std::string& w = words[k];
    const bool valued = w == "-name" || w == "-path" || w == "-maxdepth" || w == "-mindepth" || w == "-type";
    if (valued && k + 1 >= words.size()) return std::nullopt;
    if (w == "-name") name = words[k + 1].find_first_of("*?[\\") == std::string::npos ? words[k + 1] : std::string();
    else if (w == "-type" && words[k + 1] == "d") folders = true;
    else if (w == "-printf" && k + 1 < words.size() && words[k + 1] == "%h\\n") parents = true, ++k;
    else if (w == "-path") {
      // Only as `-not -path P`, which leaves names out.
      if (k == 0 || (words[k - 1] != "-not" && words[k - 1] != "!")) return std::nullopt;
    } else if (!valued && w != "-not" && w != "!" && w != "-maxdepth" && w != "-mindepth") {
      return std::nullopt;
    }
    if (valued) ++k;
  }
  if (parents == folders) return std::nullopt;
  if (folders || (name && name->empty())) name.reset();
  std::vector<std::string> out;
  std::size_t seen = 0;
  for (const auto& start : starts) {
    const ResolvedPath at = resolve_value(start, cwd);
    std::error_code ec;
    if (at.zone != Zone::workspace || !at.resolved || fs::is_symlink(*at.resolved, ec) ||
        !fs::is_directory(*at.resolved, ec))
      return std::nullopt;
    auto take = [&](const std::string& folder, const std::string& shown) {
      if (splits(shown) || in_git_folder(folder) || resolve_value(folder, cwd).resolved != folder) return false;
      if (std::find(out.begin(), out.end(), shown) == out.end()) out.push_back(shown);
      return true;
    };
    if (!name && !take(*at.resolved, start)) return std::nullopt;
    fs::recursive_directory_iterator it(*at.resolved, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (++seen > kMaxWalked) return std::nullopt;
      const std::string entry = it->path().filename().string();
      const std::string shown = start + "/" + it->path().lexically_relative(*at.resolved).string();
      if (name) {
        if (entry == *name && !take(it->path().parent_path().string(), fs::path(shown).parent_path().string()))
          return std::nullopt;
      } else if (it->is_directory(ec) && !it->is_symlink(ec) && !take(it->path().string(), shown)) {
        return std::nullopt;
      }
    }
    if (ec) return std::nullopt;
  }
  return out;
}

}  // namespace vantro::policy_core
