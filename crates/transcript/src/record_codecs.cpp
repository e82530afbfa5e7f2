// The codecs of the records that most sources above this component read or write, compiled here once.
#include "vantro/codec/codec.hpp"
#include "vantro/transcript/api_error.hpp"

VANTRO_CODEC_DEFINE(vantro::transcript::LocalizedMessage);
VANTRO_CODEC_DEFINE(vantro::transcript::RetryPolicy);
VANTRO_CODEC_DEFINE(vantro::transcript::ApiError);
