// The start-up write of the built-in runtime catalogue.

#include "vantro/marketplace/runtimes/catalogue_sync.hpp"

#include "vantro/marketplace/runtimes/catalogue.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::marketplace::runtimes {

void sync_runtime_catalogue(const state::StateDb& db) {
  db.runtime_catalog_apply(runtime_catalogue(), runtime_group_catalogue());
}

}  // namespace vantro::marketplace::runtimes
