// Worked steps of the named operations (filled in per family).

#include "vantro/tools/compute/calculator/dispatch.hpp"

namespace vantro::tools::calculator {

std::optional<codec::JsonDocument> operation_steps(std::string_view, const Args&, const codec::JsonDocument&) {
  return std::nullopt;
}

}  // namespace vantro::tools::calculator
