#pragma once
// Bytes read at a time when an object is copied in, streamed or read whole.
#include <cstddef>

namespace vantro::objects::detail {

inline constexpr std::size_t kChunk = 64 * 1024;

}  // namespace vantro::objects::detail
