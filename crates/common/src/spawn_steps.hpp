#pragma once
// The steps of one posix_spawn start that a cold start and a spare supervisor's start share. Private to
// this library.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "vantro/common/child_process.hpp"

namespace vantro::common {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Every pipe of one start. `control` and `report` connect a contained child's supervisor (see
// child_supervisor.c): the supervisor reads the first and writes the second.
struct SpawnPipes {
  Pipe out;
  Pipe err;
  Pipe in;
  Pipe control;
  Pipe report;
};

// 0 or the errno of the pipe that could not be made.
int open_pipes(const SpawnOptions& options, SpawnPipes& pipes);
void set_nonblocking(int fd);

// posix_spawn's two attribute records, destroyed together.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

  // The child's descriptors (stdin, the two output pipes, a supervisor's two pipes or the passed
  // descriptors; nothing else) and its working folder.
  int place_files(const SpawnOptions& options, const SpawnPipes& pipes, const std::vector<UniqueFd>& passed);

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Own group, no blocked signals, and every signal at its default.
int set_attributes(posix_spawnattr_t* attr);
int open_pidfd(pid_t pid);
// Pointers to the texts, ending in a null pointer, as exec wants them.
std::vector<char*> pointers_to(std::vector<std::string>& texts);
// The supervisor's word on the command's start: 0 once the command runs, else the errno of its exec.
int read_report(const UniqueFd& report);
pid_t wait_retrying(pid_t pid, int* status, int flags);

}  // namespace vantro::common
