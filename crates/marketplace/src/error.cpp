// How a marketplace error reads.
#include "vantro/marketplace/error.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::marketplace {

std::string MarketplaceError::display() const {
  if (const auto* m = std::get_if<Message>(&value)) return m->text;
  if (const auto* g = std::get_if<Github>(&value)) return "GitHub request failed: " + g->text;
  const auto& io = std::get<Io>(value);
  return "filesystem operation failed at " + common::utf8_lossy(io.path.native()) + ": " + io.code.message();
}

}  // namespace vantro::marketplace
