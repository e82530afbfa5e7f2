#pragma once

#include <array>
#include <expected>
#include <string_view>

#include "vantro/common/id_parse_error.hpp"

namespace vantro::store {

// How a waiting submission reaches its session: injected into the running turn, or starting the next one.
enum class Delivery { steer, queue };
inline constexpr std::array<std::string_view, 2> kDeliveryTexts = {"steer", "queue"};

inline std::string_view delivery_text(Delivery d) { return kDeliveryTexts[static_cast<std::size_t>(d)]; }

// Exact, case-sensitive; anything else is a malformed Delivery.
[[nodiscard]] inline std::expected<Delivery, common::IdParseError> parse_delivery(std::string_view text) {
  for (std::size_t i = 0; i < kDeliveryTexts.size(); ++i)
    if (kDeliveryTexts[i] == text) return static_cast<Delivery>(i);
  return std::unexpected(common::IdParseError{"Delivery", std::string(text)});
}

}  // namespace vantro::store
