#include "vantro/common/thread_scratch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantro::common {
namespace {

std::atomic<int> scratch_values{0};

struct ScratchValue {
  ScratchValue() { ++scratch_values; }
  ~ScratchValue() { --scratch_values; }
  ScratchValue(const ScratchValue&) = delete;
  ScratchValue& operator=(const ScratchValue&) = delete;
  int uses = 0;
};

struct FirstUse;
struct SecondUse;

ScratchValue& first_use_scratch() { return thread_scratch<ScratchValue, FirstUse>(); }

TEST(ThreadScratch, OneValuePerThreadAndTagFreedWhenItsThreadEnds) {
  ScratchValue& mine = first_use_scratch();
  ++mine.uses;
  EXPECT_EQ(&first_use_scratch(), &mine);
  ScratchValue& other_tag = thread_scratch<ScratchValue, SecondUse>();
  EXPECT_NE(&other_tag, &mine);
  const int before = scratch_values.load();

  const ScratchValue* theirs = nullptr;
  std::thread([&] {
    theirs = &first_use_scratch();
    EXPECT_EQ(theirs->uses, 0);
    first_use_scratch().uses = 5;
    EXPECT_EQ(scratch_values.load(), before + 1);
  }).join();
  EXPECT_NE(theirs, &mine);
  EXPECT_EQ(scratch_values.load(), before);
  EXPECT_EQ(first_use_scratch().uses, 1);
}

}  // namespace
}  // namespace vantro::common
