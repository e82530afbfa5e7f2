// Clearing the way for a restore's writes. The entries removed here are all in the pre_restore snapshot,
// so they go whatever delete_added says: the file or folder the target needs at their place cannot be
// written while they stand. Links stay refused: nothing goes through one.

#include <algorithm>

#include "beneath.hpp"
#include "vantro/checkpoint/service.hpp"

namespace vantro::checkpoint {
using objects::ObjectId;
using objects::TreeEntryKind;

std::expected<FlatTree, CheckpointError> CheckpointService::entries_in_the_way(const ObjectId& live,
                                                                               const std::vector<std::string>& paths) {
  FlatTree out;
  std::lock_guard lock(mutex_);
  const auto& store = walker_->store();
  for (const auto& path : paths) {
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      auto above = store.entry_at_path(live, path.substr(0, slash));
      if (!above) return std::unexpected(CheckpointError::object(above.error()));
      if (!*above) break;
      if ((*above)->kind != TreeEntryKind::Tree) {
        out.insert_or_assign(path.substr(0, slash), std::pair{(*above)->id, (*above)->kind});
        break;
      }
    }
    auto at = store.entry_at_path(live, path);
    if (!at) return std::unexpected(CheckpointError::object(at.error()));
    if (*at && (*at)->kind == TreeEntryKind::Tree)
      if (auto r = flatten_tree(store, (*at)->id, path, out); !r)
        return std::unexpected(CheckpointError::object(r.error()));
  }
  return out;
}

void CheckpointService::clear_way(const std::string& path, const FlatTree& live, std::set<std::string>& cleared,
                                  RestoreResult& result) {
  // A file of the live tree where the target has a folder.
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string above = path.substr(0, slash);
    auto in_way = live.find(above);
    if (in_way == live.end() || in_way->second.second == TreeEntryKind::Symlink || !cleared.insert(above).second)
      continue;
    remove_extra(above, /*delete_added=*/true, result);
  }
  // Live files in a folder where the target has a file. A folder that still holds something the snapshot
  // left out stays, and the write fails on it.
  const std::string below = path + "/";
  std::vector<std::string> folders;
  for (auto in = live.lower_bound(below); in != live.end() && in->first.starts_with(below); ++in) {
    if (!cleared.insert(in->first).second) continue;
    remove_extra(in->first, /*delete_added=*/true, result);
    for (auto slash = in->first.rfind('/'); slash != std::string::npos && slash >= path.size();
         slash = in->first.rfind('/', slash - 1))
      folders.push_back(in->first.substr(0, slash));
  }
  std::sort(folders.begin(), folders.end(), [](const auto& l, const auto& r) { return l.size() > r.size(); });
  for (const auto& folder : folders) detail::remove_folder_beneath(folder_, folder);
}

}  // namespace vantro::checkpoint
