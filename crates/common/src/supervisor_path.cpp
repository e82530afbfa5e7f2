// Finding the child supervisor program. The build names its place, so this file alone is rebuilt when it moves.
#include <unistd.h>

#include <system_error>

#include "supervisor.hpp"

namespace vantro::common {

std::filesystem::path supervisor_program() {
  // Never destroyed: the thread that starts spare supervisors may still ask for it while the program exits.
  static const auto* found = new std::filesystem::path([] {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      std::filesystem::path beside = self.parent_path() / "vantro_supervisor";
      if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return std::filesystem::path(VANTRO_SUPERVISOR_BUILD_PATH);
  }());
  return *found;
}

}  // namespace vantro::common
