#pragma once
// Comparison of two snapshot trees: the sorted list of changed paths with rename pairing, flattened
// listings and line counts. Called with the owning service's mutex held.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantro/objects/git_object_store.hpp"

namespace vantro::checkpoint {

enum class ChangeKind { added, removed, modified, mode_changed };
std::string_view change_kind_text(ChangeKind kind);

struct DiffStat {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  friend bool operator==(const DiffStat&, const DiffStat&) = default;
};

struct TreeChange {
  std::string path{};  // "/" between components
  ChangeKind change = ChangeKind::modified;
  std::optional<objects::ObjectId> old_id{};  // removed, modified, mode_changed
  std::optional<objects::ObjectId> new_id{};  // added, modified, mode_changed
  std::optional<std::string> renamed_from{};  // added only: a removed path of equal content
  std::optional<DiffStat> lines{};            // modified text files, when counted

  friend bool operator==(const TreeChange&, const TreeChange&) = default;
};

// Every non-directory entry below a tree, keyed by full path (byte order).
using FlatTree = std::map<std::string, std::pair<objects::ObjectId, objects::TreeEntryKind>>;

using ObjectResult = std::expected<void, objects::ObjectError>;

// The changes that turn `old_tree` into `new_tree`, renames paired, sorted by path. A failure to
// list a tree ends the comparison with that error.
[[nodiscard]] std::expected<std::vector<TreeChange>, objects::ObjectError> compare_trees(
    const objects::GitObjectStore& store, const objects::ObjectId& old_tree, const objects::ObjectId& new_tree);
[[nodiscard]] ObjectResult compare_subtree(const objects::GitObjectStore& store, const objects::ObjectId& old_tree,
                                           const objects::ObjectId& new_tree, const std::string& prefix,
                                           std::vector<TreeChange>& out);
[[nodiscard]] ObjectResult flatten_tree(const objects::GitObjectStore& store, const objects::ObjectId& tree,
                                        const std::string& prefix, FlatTree& out);
[[nodiscard]] ObjectResult add_subtree_changes(const objects::GitObjectStore& store, const objects::ObjectId& tree,
                                               const std::string& prefix, std::vector<TreeChange>& out);
[[nodiscard]] ObjectResult remove_subtree_changes(const objects::GitObjectStore& store, const objects::ObjectId& tree,
                                                  const std::string& prefix, std::vector<TreeChange>& out);
// Fills `lines` of the first 200 modified changes; binary files and failures keep none.
void fill_line_counts(const objects::GitObjectStore& store, std::vector<TreeChange>& changes);

}  // namespace vantro::checkpoint
