// The system random source read through its interruptions and short reads: a getrandom that fails with EINTR
// and then answers three bytes at a time still fills the whole request, each read where the last one ended.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "vantro/common/uuid_v7.hpp"

namespace {

struct Stingy {
  bool on = false;
  int calls = 0;
  std::size_t bytes = 0;
  const char* next = nullptr;
  bool contiguous = true;
};
thread_local Stingy stingy;

}  // namespace

// Stands in for libc's for this program; other threads and callers get the real answer.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  using Real = ssize_t (*)(void*, size_t, unsigned int);
  static auto* const real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getrandom"));
  if (!stingy.on) return real(buffer, length, flags);
  if (stingy.calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  const char* at = static_cast<const char*>(buffer);
  if (stingy.next != nullptr && at != stingy.next) stingy.contiguous = false;
  const ssize_t got = real(buffer, std::min<size_t>(length, 3), flags);
  if (got > 0) {
    stingy.bytes += static_cast<std::size_t>(got);
    stingy.next = at + got;
  }
  return got;
}

namespace vantro::common {
namespace {

TEST(OsRandomBytes, FillsTheRequestThroughInterruptionsAndShortReads) {
  std::array<std::uint8_t, 64> out{};
  stingy = Stingy{.on = true};
  os_random_bytes(out);
  stingy.on = false;
  EXPECT_EQ(stingy.bytes, out.size());
  EXPECT_TRUE(stingy.contiguous);
  EXPECT_EQ(stingy.calls, 1 + (64 + 2) / 3);
}

}  // namespace
}  // namespace vantro::common
