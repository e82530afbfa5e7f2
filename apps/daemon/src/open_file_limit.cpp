#include "src/open_file_limit.hpp"

#include <algorithm>

namespace vantro::daemon {

bool raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // RLIM_INFINITY is the largest value a limit can take.
  const rlim_t wanted = std::min(limit.rlim_max, kOpenFilesWanted);
  if (limit.rlim_cur >= wanted) return true;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace vantro::daemon
