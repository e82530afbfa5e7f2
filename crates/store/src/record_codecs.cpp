// The codecs of the records that most sources above this component read or write, compiled here once.
#include "vantro/codec/codec.hpp"
#include "vantro/store/memory.hpp"

VANTRO_CODEC_DEFINE(vantro::store::MemoryRecord);
