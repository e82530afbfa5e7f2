// The projection cache: one projection per session, view and model.

#include "vantro/context/projection_cache.hpp"

namespace vantro::context {

Projected ProjectionCache::find(const ProjectionKey& key, const LastEntry& last) const {
  return items_.peek(
      key, [&](const Item* item) { return item && item->last == last ? item->state.projected() : Projected{}; });
}

}  // namespace vantro::context
