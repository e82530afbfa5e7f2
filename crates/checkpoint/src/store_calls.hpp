#pragma once
// One store call under the state database's lock, with its error wrapped as a checkpoint error.

#include <expected>
#include <utility>

#include "vantro/checkpoint/error.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/checkpoint.hpp"
#include "vantro/store/revision.hpp"

namespace vantro::checkpoint::detail {

template <class Store, class F>
auto store_call(const state::StateDb& db, F&& op) {
  auto r = db.with([&](store::sqlite::Connection& conn, const common::Clock& clock) {
    Store s(conn, clock);
    return std::forward<F>(op)(s);
  });
  using T = typename decltype(r)::value_type;
  if (!r) return std::expected<T, CheckpointError>(std::unexpected(CheckpointError::store(std::move(r.error()))));
  return std::expected<T, CheckpointError>(std::move(*r));
}

template <class F>
auto checkpoints(const state::StateDb& db, F&& op) {
  return store_call<store::CheckpointStore>(db, std::forward<F>(op));
}
template <class F>
auto revisions(const state::StateDb& db, F&& op) {
  return store_call<store::RevisionStore>(db, std::forward<F>(op));
}

}  // namespace vantro::checkpoint::detail
