// What /proc/<pid>/stat tells, read past a process name made to look like the fields after it.
#include "vantro/common/process_tree.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

namespace vantro::common {
namespace {

TEST(ProcessTree, OddNamesDoNotShiftTheFields) {
  char original[16] = {};
  ASSERT_EQ(::prctl(PR_GET_NAME, original), 0);
  for (const std::string name : {"a) Z 1 1 (b", "x\ny) R 7", ")", "((", "  ", "plain"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::prctl(PR_SET_NAME, name.c_str()), 0);
    const auto self = process_info(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->pid, ::getpid());
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->group, ::getpgrp());
    EXPECT_FALSE(self->zombie);
    EXPECT_GT(self->start_ticks, 0u);
  }
  ::prctl(PR_SET_NAME, original);
}

}  // namespace
}  // namespace vantro::common
