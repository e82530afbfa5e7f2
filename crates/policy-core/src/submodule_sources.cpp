#include "submodule_sources.hpp"

#include <filesystem>
#include <fstream>

#include "vantro/policy_core/program_effects.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

std::string_view trimmed_submodule_word(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

bool submodules_from_local_paths(std::string_view gitmodules) {
  for (std::size_t at = 0; at < gitmodules.size();) {
    const std::size_t end = std::min(gitmodules.find('\n', at), gitmodules.size());
    const std::string_view line = trimmed_submodule_word(gitmodules.substr(at, end - at));
    at = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimmed_submodule_word(line.substr(0, eq));
    if (key.size() != 3 || (key[0] | 0x20) != 'u' || (key[1] | 0x20) != 'r' || (key[2] | 0x20) != 'l') continue;
    const std::string_view url = trimmed_submodule_word(line.substr(eq + 1));
    if (names_remote(url, true, true) || url.starts_with("./") || url.starts_with("../")) continue;
    return true;
  }
  return false;
}

bool submodule_file_reaches_local_paths(const std::string& path) {
  constexpr std::size_t kMaxBytes = 1 << 20;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  std::string text(kMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text.size() > kMaxBytes || submodules_from_local_paths(text);
}

bool submodule_action_fetches(std::string_view action) {
  return action == "update" || action == "init" || action == "sync";
}

}  // namespace vantro::policy_core
