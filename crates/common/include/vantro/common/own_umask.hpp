#pragma once
// This program's umask, read without setting it: umask() would leave another thread's files and spawns a
// moment of some other mask. Nothing when /proc does not say.
#include <sys/types.h>

#include <optional>

namespace vantro::common {

std::optional<mode_t> own_umask();

}  // namespace vantro::common
