// The codecs of the form and cost records that many sources above this component read or write, compiled here
// once.
#include "vantro/codec/codec.hpp"
#include "vantro/common/cost_json.hpp"
#include "vantro/common/form_json.hpp"

VANTRO_CODEC_DEFINE(vantro::common::Choice);
VANTRO_CODEC_DEFINE(vantro::common::Control);
VANTRO_CODEC_DEFINE(vantro::common::FormField);
VANTRO_CODEC_DEFINE(vantro::common::Form);
VANTRO_CODEC_DEFINE(vantro::common::FieldValue);
VANTRO_CODEC_DEFINE(vantro::common::FormAnswer);
VANTRO_CODEC_DEFINE(vantro::common::CurrencyAmount);
VANTRO_CODEC_DEFINE(vantro::common::CostTotal);
