#include "killed_writes.hpp"

#include <dirent.h>

#include <string>
#include <vector>

#include "vantro/common/atomic_file.hpp"

namespace vantro::engine {

std::size_t clear_killed_writes(const std::filesystem::path& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (!folder) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    if (common::is_atomic_temp_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    if (common::remove_stale_atomic_temp(::dirfd(folder), name)) ++removed;
  }
  ::closedir(folder);
  return removed;
}

}  // namespace vantro::engine
