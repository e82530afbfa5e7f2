#pragma once
// The usage operations of the configuration service: the usage view over a filter, and where every
// configured quota of the enabled providers and their models stands now.

#include <vector>

#include "vantro/engine/api/usage_records.hpp"
#include "vantro/engine/config_service.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::engine {

// An unresolvable workspace or a bad instant is an invalid argument; a store failure maps as usual.
[[nodiscard]] Reply<api::UsageSummary> usage_summary_of(const state::StateDb& db, const ConfigSnapshot& snapshot,
                                                        const api::UsageSummaryReq& req);

// Providers by id, each with its own quotas, then its models' by model id; the first failure fails all.
[[nodiscard]] Reply<std::vector<api::QuotaStatus>> usage_quotas_of(const state::StateDb& db,
                                                                   const ConfigSnapshot& snapshot,
                                                                   store::Timestamp now);

}  // namespace vantro::engine
