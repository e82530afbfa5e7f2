#include "vantro/checkpoint/compare.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "limits.hpp"

namespace vantro::checkpoint {
using objects::ObjectId;
using objects::TreeEntry;
using objects::TreeEntryKind;

namespace {

std::string full_path(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

std::expected<std::map<std::string, TreeEntry>, objects::ObjectError> by_name(const objects::GitObjectStore& store,
                                                                              const ObjectId& tree) {
  auto entries = store.list_tree(tree);
  if (!entries) return std::unexpected(entries.error());
  std::map<std::string, TreeEntry> out;
  for (auto& e : *entries) {
    std::string name = e.name;
    out.emplace(std::move(name), std::move(e));
  }
  return out;
}

ObjectResult subtree_changes(const objects::GitObjectStore& store, const ObjectId& tree, const std::string& prefix,
                             ChangeKind kind, std::vector<TreeChange>& out) {
  FlatTree flat;
  if (auto r = flatten_tree(store, tree, "", flat); !r) return r;
  for (auto& [path, entry] : flat) {
    TreeChange c{full_path(prefix, path), kind};
    (kind == ChangeKind::added ? c.new_id : c.old_id) = entry.first;
    out.push_back(std::move(c));
  }
  return {};
}

}  // namespace

std::string_view change_kind_text(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::added: return "added";
    case ChangeKind::removed: return "removed";
    case ChangeKind::modified: return "modified";
    case ChangeKind::mode_changed: return "mode_changed";
  }
  return "modified";
}

ObjectResult flatten_tree(const objects::GitObjectStore& store, const ObjectId& tree, const std::string& prefix,
                          FlatTree& out) {
  auto entries = store.list_tree(tree);
  if (!entries) return std::unexpected(entries.error());
  for (auto& e : *entries) {
    std::string path = full_path(prefix, e.name);
    if (e.kind == TreeEntryKind::Tree) {
      if (auto r = flatten_tree(store, e.id, path, out); !r) return r;
    } else {
      out.insert_or_assign(std::move(path), std::pair{std::move(e.id), e.kind});
    }
  }
  return {};
}

ObjectResult add_subtree_changes(const objects::GitObjectStore& store, const ObjectId& tree, const std::string& prefix,
                                 std::vector<TreeChange>& out) {
  return subtree_changes(store, tree, prefix, ChangeKind::added, out);
}

ObjectResult remove_subtree_changes(const objects::GitObjectStore& store, const ObjectId& tree,
                                    const std::string& prefix, std::vector<TreeChange>& out) {
  return subtree_changes(store, tree, prefix, ChangeKind::removed, out);
}

ObjectResult compare_subtree(const objects::GitObjectStore& store, const ObjectId& old_tree, const ObjectId& new_tree,
                             const std::string& prefix, std::vector<TreeChange>& out) {
  if (old_tree == new_tree) return {};
  auto old_map = by_name(store, old_tree);
  if (!old_map) return std::unexpected(old_map.error());
  auto new_map = by_name(store, new_tree);
  if (!new_map) return std::unexpected(new_map.error());

  for (const auto& [name, o] : *old_map) {
    const std::string path = full_path(prefix, name);
    const bool old_dir = o.kind == TreeEntryKind::Tree;
    auto it = new_map->find(name);
    if (it == new_map->end()) {
      if (old_dir) {
        if (auto r = remove_subtree_changes(store, o.id, path, out); !r) return r;
      } else {
        out.push_back(TreeChange{path, ChangeKind::removed, o.id});
      }
      continue;
    }
    const TreeEntry& n = it->second;
    const bool new_dir = n.kind == TreeEntryKind::Tree;
    if (old_dir && new_dir) {
      if (auto r = compare_subtree(store, o.id, n.id, path, out); !r) return r;
    } else if (old_dir) {
      if (auto r = remove_subtree_changes(store, o.id, path, out); !r) return r;
      out.push_back(TreeChange{path, ChangeKind::added, std::nullopt, n.id});
    } else if (new_dir) {
      out.push_back(TreeChange{path, ChangeKind::removed, o.id});
      if (auto r = add_subtree_changes(store, n.id, path, out); !r) return r;
    } else if (o.id != n.id) {
      out.push_back(TreeChange{path, ChangeKind::modified, o.id, n.id});
    } else if (o.kind != n.kind) {
      out.push_back(TreeChange{path, ChangeKind::mode_changed, o.id, n.id});
    }
  }
  for (const auto& [name, n] : *new_map) {
    if (old_map->contains(name)) continue;
    const std::string path = full_path(prefix, name);
    if (n.kind == TreeEntryKind::Tree) {
      if (auto r = add_subtree_changes(store, n.id, path, out); !r) return r;
    } else {
      out.push_back(TreeChange{path, ChangeKind::added, std::nullopt, n.id});
    }
  }
  return {};
}

std::expected<std::vector<TreeChange>, objects::ObjectError> compare_trees(const objects::GitObjectStore& store,
                                                                           const ObjectId& old_tree,
                                                                           const ObjectId& new_tree) {
  std::vector<TreeChange> changes;
  if (auto r = compare_subtree(store, old_tree, new_tree, "", changes); !r) return std::unexpected(r.error());

  std::unordered_map<std::string, std::deque<std::size_t>> removed_by_id;
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (changes[i].change == ChangeKind::removed && changes[i].old_id)
      removed_by_id[changes[i].old_id->hex].push_back(i);
  for (auto& c : changes) {
    if (c.change != ChangeKind::added || !c.new_id) continue;
    auto it = removed_by_id.find(c.new_id->hex);
    if (it == removed_by_id.end() || it->second.empty()) continue;
    c.renamed_from = changes[it->second.front()].path;
    it->second.pop_front();
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const TreeChange& a, const TreeChange& b) { return a.path < b.path; });
  return changes;
}

void fill_line_counts(const objects::GitObjectStore& store, std::vector<TreeChange>& changes) {
  std::size_t handled = 0;
  for (auto& c : changes) {
    if (c.change != ChangeKind::modified) continue;
    if (handled++ == kMaxLineCountedFiles) return;
    auto stat = store.diff_stat(c.old_id, c.new_id);
    if (stat && *stat) c.lines = DiffStat{(*stat)->first, (*stat)->second};
  }
}

}  // namespace vantro::checkpoint
