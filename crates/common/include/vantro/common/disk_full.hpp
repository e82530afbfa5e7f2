#pragma once
// How every layer names a write that found no room, so that the user reads the same words wherever it shows.

#include <cerrno>
#include <string>
#include <string_view>

namespace vantro::common {

// ENOSPC, or a quota that ran out.
inline bool is_disk_full_errno(int err) { return err == ENOSPC || err == EDQUOT; }

// "the disk is full: <where>".
inline std::string disk_full_text(std::string_view where) { return "the disk is full: " + std::string(where); }

}  // namespace vantro::common
