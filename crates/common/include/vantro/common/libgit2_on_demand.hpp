#pragma once

namespace vantro::common {

// Maps libgit2 (and what it brings), once per process, without starting it: for a warm-up thread that loads it
// before lowering its priority, since a thread holding the loader makes every other thread's start wait.
void open_libgit2();

}  // namespace vantro::common
