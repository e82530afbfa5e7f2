// Finding the child supervisor program. The build names its place, so this file alone is rebuilt when it moves.
#include <unistd.h>

#include <system_error>

#include "supervisor.hpp"

namespace vantro::common {

std::filesystem::path supervisor_program() {
  static const std::filesystem::path found = [] {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      std::filesystem::path beside = self.parent_path() / "vantro_supervisor";
      if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return std::filesystem::path(VANTRO_SUPERVISOR_BUILD_PATH);
  }();
  return found;
}

}  // namespace vantro::common
