// A value made of a listing's full names hands a cmdlet the files the listing finds, as piping the listing to it
// would: files below one folder, picked by an ending. Anything the group could run or expand besides is no such
// value.
#include "listed_full_names.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "vantro/common/ascii.hpp"
#include "vantro/common/runs_later.hpp"
#include "vantro/policy_core/posix_paths.hpp"

namespace vantro::policy_core::windows {
namespace {

// "*.cs": one ending of letters and digits, whose files hold no secret by their name.
bool picks_plain_ending(std::string_view filter) {
  if (filter.size() < 3 || !filter.starts_with("*.")) return false;
  const std::string_view ext = filter.substr(2);
  if (!std::all_of(ext.begin(), ext.end(),
                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
    return false;
  return !is_sensitive_file_name("a." + common::ascii_lower(ext));
}

}  // namespace

std::optional<ListedFullNames> listed_full_names(std::string_view group) {
  // Quotes, variables, nested groups, pipes and statements are more than a listing's plain words.
  if (group.find_first_of(";|&\n\r{}()$`@,'\"<>") != std::string_view::npos) return std::nullopt;
  std::vector<std::string> words;
  for (std::size_t at = group.find_first_not_of(" \t"); at != std::string_view::npos;
       at = group.find_first_not_of(" \t", at)) {
    const std::size_t end = std::min(group.find_first_of(" \t", at), group.size());
    words.push_back(std::string(group.substr(at, end - at)));
    at = end;
  }
  if (words.empty()) return std::nullopt;
  const std::string head = common::ascii_lower(words[0]);
  if (head != "get-childitem" && head != "gci" && head != "dir" && head != "ls") return std::nullopt;
  ListedFullNames listed;
  std::optional<std::string> folder;
  bool filtered = false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string w = common::ascii_lower(words[k]);
    const bool valued = w == "-include" || w == "-filter" || w == "-path" || w == "-literalpath" || w == "-depth";
    if (valued && k + 1 >= words.size()) return std::nullopt;
    if (w == "-recurse" || w == "-r") {
      listed.recursive = true;
    } else if (w == "-file") {
      continue;
    } else if (w == "-include" || w == "-filter") {
      if (!picks_plain_ending(words[++k])) return std::nullopt;
      if (w == "-filter" && words[k].size() == 5) listed.short_ending = common::ascii_lower(words[k].substr(2));
      filtered = true;
    } else if (w == "-depth") {
      if (words[++k].find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      listed.recursive = true;
    } else if (w == "-path" || w == "-literalpath" || !w.starts_with('-')) {
      const std::string& value = valued ? words[++k] : words[k];
      if (folder || value.find_first_of("*?[]") != std::string::npos) return std::nullopt;
      folder = value;
    } else {
      return std::nullopt;
    }
  }
  if (!filtered) return std::nullopt;
  listed.folder = folder.value_or(".");
  return listed;
}

bool any_entry_below(const std::string& folder, bool recursive,
                     const std::function<bool(const std::filesystem::path&)>& picks) {
  namespace fs = std::filesystem;
  constexpr std::size_t kMaxWalked = 20000;
  std::error_code ec;
  std::size_t walked = 0;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!recursive) it.disable_recursion_pending();
    if (++walked > kMaxWalked || picks(it->path())) return true;
  }
  return false;
}

bool short_names_pick_secrets(const std::string& folder, const ListedFullNames& listed) {
  if (listed.short_ending.empty()) return false;
  return any_entry_below(folder, listed.recursive, [&](const std::filesystem::path& p) {
    const std::string name = common::ascii_lower(p.filename().string());
    const auto dot = name.rfind('.');
    return dot != std::string::npos && name.size() > dot + 4 &&
           name.compare(dot + 1, listed.short_ending.size(), listed.short_ending) == 0 && is_sensitive_file_name(name);
  });
}

bool runs_later_below(const std::string& folder) {
  return any_entry_below(folder, true, [](const std::filesystem::path& p) {
    // Appended, not "/" + string: GCC 12 warns of an overlap at -O3 in that operator.
    std::string path(1, '/');
    path += p.native();
    std::replace(path.begin(), path.end(), '\\', '/');
    return common::is_runs_later_path(path);
  });
}

}  // namespace vantro::policy_core::windows
