// The record fields' operations of the common value types, compiled once for every codec.
#include "vantro/codec/record_walk.hpp"

namespace vantro::codec::detail {

VANTRO_CODEC_COMMON_VALUE_OPS(template);

}  // namespace vantro::codec::detail
