// Marking a contained child's group and ending what a crashed run left of one.
#include "vantro/common/process_ledger.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "vantro/common/process_tree.hpp"

namespace vantro::common {
namespace {

bool running(pid_t pid, std::uint64_t start_ticks) {
  const auto info = process_info(pid);
  return info && !info->zombie && info->start_ticks == start_ticks;
}

// The processes that belong to the recorded group, or nothing when its leader's id names a newer process.
std::optional<std::vector<ProcessInfo>> leftovers(const ProcessGroupMark& mark) {
  const std::vector<ProcessInfo> all = list_processes();
  std::vector<ProcessInfo> found;
  const auto leader = std::ranges::find(all, mark.group, &ProcessInfo::pid);
  if (leader != all.end()) {
    if (leader->start_ticks != mark.start_ticks) return std::nullopt;
    // Below it first: a supervisor that died first would leave them to be adopted elsewhere.
    found = descendants_of(mark.group, all);
    found.push_back(*leader);
  }
  for (const ProcessInfo& info : all) {
    if (info.group != mark.group || info.start_ticks < mark.start_ticks) continue;
    if (std::ranges::find(found, info.pid, &ProcessInfo::pid) == found.end()) found.push_back(info);
  }
  return found;
}

}  // namespace

std::optional<ProcessGroupMark> mark_own_group(pid_t leader) {
  const auto led = process_info(leader);
  const auto self = process_info(::getpid());
  if (!led || !self) return std::nullopt;
  return ProcessGroupMark{leader, led->start_ticks, self->pid, self->start_ticks};
}

LeftoverGroup end_leftover_group(const ProcessGroupMark& mark) {
  if (running(mark.owner, mark.owner_start_ticks)) return LeftoverGroup::OwnerRunning;
  const auto found = leftovers(mark);
  if (!found) return LeftoverGroup::Gone;
  bool ended = false;
  for (const ProcessInfo& info : *found) ended = signal_process(info, SIGKILL) || ended;
  return ended ? LeftoverGroup::Ended : LeftoverGroup::Gone;
}

}  // namespace vantro::common
