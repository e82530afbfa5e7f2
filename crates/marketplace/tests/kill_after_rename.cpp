// The rename hook. This file must not see <stdio.h>, whose declarations of the two functions differ in form.
#include "kill_after_rename.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int renames_left = 0;

int renamed(long result) {
  if (renames_left > 0 && --renames_left == 0) ::raise(SIGKILL);
  return static_cast<int>(result);
}

}  // namespace

void vantro::marketplace::test::kill_after_renames(int count) { renames_left = count; }

extern "C" int rename(const char* from, const char* to) {
  return renamed(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0U));
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return renamed(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}
