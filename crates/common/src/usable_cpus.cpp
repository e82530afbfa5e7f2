#include "vantro/common/usable_cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vantro::common {
namespace {

std::optional<std::uint64_t> read_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The process's group in the unified hierarchy: the "0::/path" line of /proc/self/cgroup.
std::optional<std::string> own_group() {
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("0::")) return line.substr(3);
  return std::nullopt;
}

// A parent's quota limits its children too, so the smallest on the way up to the root counts.
std::optional<std::size_t> cgroup_quota() {
  const auto group = own_group();
  if (!group) return std::nullopt;
  std::optional<std::size_t> least;
  const std::filesystem::path root = "/sys/fs/cgroup";
  for (std::filesystem::path at = root / std::filesystem::path(*group).relative_path();; at = at.parent_path()) {
    if (const auto cpus = cpus_of_cpu_max(read_text(at / "cpu.max"))) least = std::min(least.value_or(*cpus), *cpus);
    if (at == root || at == at.parent_path()) break;
  }
  return least;
}

}  // namespace

std::optional<std::size_t> cpus_of_cpu_max(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = read_number(text.substr(0, space));
  const auto period = read_number(text.substr(space + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  return std::max<std::uint64_t>(1, (*quota + *period - 1) / *period);
}

std::size_t usable_cpus() {
  static const std::optional<std::size_t> quota = cgroup_quota();
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
  if (quota) cpus = std::min(cpus, *quota);
  return std::max<std::size_t>(cpus, 1);
}

}  // namespace vantro::common
