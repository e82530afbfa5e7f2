#pragma once
// Where the process groups of contained children are written down while they run, so that a later start
// of this program can end what a crash left behind; and that ending. A group is named by its leader's id
// with the leader's start time, so a recycled id is never taken for it.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vantro::common {

struct ProcessGroupMark {
  // The group's id: its leader's pid (for a contained child, the supervisor's).
  pid_t group = 0;
  std::uint64_t start_ticks = 0;
  // The program that started it; while that one runs, its children are its own business.
  pid_t owner = 0;
  std::uint64_t owner_start_ticks = 0;

  friend bool operator==(const ProcessGroupMark&, const ProcessGroupMark&) = default;
};

class ProcessLedger {
 public:
  virtual ~ProcessLedger() = default;
  // The record's key, or nothing when it could not be written: the child then runs unrecorded, and the
  // implementation reports why.
  virtual std::optional<std::int64_t> record(const ProcessGroupMark& mark) = 0;
  // The group has ended. Its record may go later (a row left names an ended group); a failure leaves it for
  // the next start, which finds the group gone.
  virtual void erase(std::int64_t key) = 0;
};

// The mark of the group that `leader` leads, started by this program; nothing when /proc cannot tell.
std::optional<ProcessGroupMark> mark_own_group(pid_t leader);

// What a start found of one recorded group.
enum class LeftoverGroup : std::uint8_t {
  // Its program still runs (another instance on the same state): left alone.
  OwnerRunning,
  // Processes of it were still there and were sent SIGKILL.
  Ended,
  // Nothing of it is left, or its id now names a newer process.
  Gone,
};

// Ends what is left of a recorded group whose program is gone: the leader, when it is still the recorded
// process, with everything below it, and every other member of the group that started no earlier than the
// leader did (the group id stays taken while it has members, so those are the group's own).
LeftoverGroup end_leftover_group(const ProcessGroupMark& mark);

}  // namespace vantro::common
