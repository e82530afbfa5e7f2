// The CPU count that sizes thread pools: the affinity mask narrows it, and a cgroup quota reads as CPUs.
#include "vantro/common/usable_cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace vantro::common {
namespace {

TEST(UsableCpus, CpuMaxTextsReadAsWholeCpusRoundedUp) {
  const struct {
    const char* text;
    std::optional<std::size_t> cpus;
  } cases[] = {
      {"200000 100000\n", 2},
      {"150000 100000", 2},
      {"50000 100000", 1},
      {"1 100000", 1},
      {"max 100000\n", std::nullopt},
      {"", std::nullopt},
      {"100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"-5 100000", std::nullopt},
      {"12x 100000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cpus_of_cpu_max(c.text), c.cpus);
  }
}

// On its own thread, so that the narrowed mask ends with the thread.
TEST(UsableCpus, FollowTheAffinityMaskNotTheMachine) {
  std::size_t whole = 0, narrowed = 0;
  bool narrowed_ok = false;
  std::thread([&] {
    whole = usable_cpus();
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
      if (CPU_ISSET(cpu, &set)) first = cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    narrowed_ok = ::sched_setaffinity(0, sizeof one, &one) == 0;
    narrowed = usable_cpus();
  }).join();
  ASSERT_TRUE(narrowed_ok);
  EXPECT_EQ(narrowed, 1u);
  EXPECT_GE(whole, narrowed);
  EXPECT_LE(whole, static_cast<std::size_t>(std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace vantro::common
