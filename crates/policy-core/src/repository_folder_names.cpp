#include "repository_folder_names.hpp"

#include <filesystem>
#include <system_error>

namespace vantro::policy_core {

std::optional<std::vector<std::string>> repository_folder_paths(const std::string& git_folder, std::size_t most) {
  namespace fs = std::filesystem;
  const fs::path top(git_folder);
  std::vector<std::string> out{top.filename().string()};
  std::error_code ec;
  fs::recursive_directory_iterator walk(top, fs::directory_options::none, ec);
  if (ec) return std::nullopt;
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(ec)) {
    if (ec || out.size() > most) return std::nullopt;
    out.push_back(walk->path().lexically_relative(top.parent_path()).string());
  }
  if (ec) return std::nullopt;
  return out;
}

}  // namespace vantro::policy_core
