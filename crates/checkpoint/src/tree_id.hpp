#pragma once
// The id Git gives a tree of these entries, computed without writing it, so that a tree the
// repository already holds need not be built again.

#include <optional>
#include <vector>

#include "vantro/objects/git_object_store.hpp"

namespace vantro::checkpoint::detail {

// Nothing when an entry's id is not a SHA-1 in hex.
std::optional<objects::ObjectId> tree_id_of(const std::vector<objects::TreeEntry>& entries);

}  // namespace vantro::checkpoint::detail
