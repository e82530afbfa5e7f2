// Naming this process for a later check from another one.
#include "vantro/common/process_identity.hpp"

#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "vantro/common/process_tree.hpp"

namespace vantro::common {
namespace {

std::optional<std::string> host_text() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) return std::nullopt;
  std::string boot;
  std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
  std::error_code error;
  const std::filesystem::path space = std::filesystem::read_symlink("/proc/self/ns/pid", error);
  if (boot.empty() || error) return std::nullopt;
  return std::string(name) + " " + boot + " " + space.string();
}

}  // namespace

std::optional<ProcessIdentity> own_process_identity() {
  // Neither the machine, its boot nor the namespace changes while the process runs.
  static const std::optional<std::string> host = host_text();
  const auto self = process_info(::getpid());
  if (!host || !self) return std::nullopt;
  return ProcessIdentity{*host, self->pid, self->start_ticks};
}

bool process_is_gone(const ProcessIdentity& process) {
  const auto self = own_process_identity();
  if (!self || self->host != process.host) return false;
  const auto info = process_info(process.pid);
  return !info || info->zombie || info->start_ticks != process.start_ticks;
}

}  // namespace vantro::common
