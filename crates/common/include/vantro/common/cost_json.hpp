#pragma once
// JSON forms of the cost records: CostSource as its text, CurrencyAmount and CostTotal as objects
// with their fields in order (CostTotal leaves `unconverted` out when it is empty).

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/common/cost.hpp"

namespace vantro::common {

constexpr auto describe(codec::tag_t<CostSource>) {
  return codec::unit_enum<CostSource>("CostSource", "provider_reported", "local_pricing", "estimated");
}

constexpr auto describe(codec::tag_t<CurrencyAmount>) {
  using namespace codec;
  return record<CurrencyAmount>("CurrencyAmount", required("amount", &CurrencyAmount::amount),
                                required("currency", &CurrencyAmount::currency));
}

constexpr auto describe(codec::tag_t<CostTotal>) {
  using namespace codec;
  return record<CostTotal>("CostTotal", required("amount", &CostTotal::amount),
                           required("currency", &CostTotal::currency), required("source", &CostTotal::source),
                           omissible("unconverted", &CostTotal::unconverted));
}

}  // namespace vantro::common

VANTRO_CODEC_DECLARE(vantro::common::CurrencyAmount);
VANTRO_CODEC_DECLARE(vantro::common::CostTotal);
