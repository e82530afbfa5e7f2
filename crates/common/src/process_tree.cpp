// Reading /proc/<pid>/stat.
#include "vantro/common/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "stat_line.h"

namespace vantro::common {
namespace {

template <class T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<ProcessInfo> parse_stat(pid_t pid, std::string_view line) {
  StatFields fields{};
  if (!stat_parse(line.data(), line.size(), &fields)) return std::nullopt;
  return ProcessInfo{.pid = pid,
                     .parent = static_cast<pid_t>(fields.parent),
                     .group = static_cast<pid_t>(fields.group),
                     .start_ticks = fields.start_ticks,
                     .zombie = fields.zombie};
}

}  // namespace

std::optional<ProcessInfo> process_info(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  std::size_t size = 0;
  // The fields wanted end long before the buffer does.
  for (ssize_t got = 0; size < sizeof buffer && (got = ::read(fd, buffer + size, sizeof buffer - size)) > 0;) {
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return parse_stat(pid, std::string_view(buffer, size));
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> all;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return all;
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    if (!parse_number(std::string_view(entry->d_name), pid) || pid <= 0) continue;
    if (auto info = process_info(pid)) all.push_back(*info);
  }
  ::closedir(dir);
  return all;
}

std::vector<ProcessInfo> descendants_of(pid_t root, const std::vector<ProcessInfo>& all) {
  std::unordered_multimap<pid_t, const ProcessInfo*> children;
  for (const ProcessInfo& info : all) children.emplace(info.parent, &info);
  std::vector<ProcessInfo> found;
  // The list is read over time, so ids may repeat or seem to loop; each process is taken once.
  std::unordered_set<pid_t> seen{root};
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (!seen.insert(it->second->pid).second) continue;
      found.push_back(*it->second);
      parents.push_back(it->second->pid);
    }
  }
  return found;
}

bool signal_process(const ProcessInfo& process, int signal) {
  if (process.zombie) return false;
  // Held open, the pidfd keeps naming this process even if the id is taken again after the check.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
  const auto now = process_info(process.pid);
  bool sent = false;
  if (now && !now->zombie && now->start_ticks == process.start_ticks) {
    sent = pidfd >= 0 ? ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0
                      : ::kill(process.pid, signal) == 0;
  }
  if (pidfd >= 0) ::close(pidfd);
  return sent;
}

}  // namespace vantro::common
