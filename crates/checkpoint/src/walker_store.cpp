// The walk cache and the store kept in step: ids looked up again when in doubt, trees, the pack, the sync.
#include "walker_state.hpp"

namespace vantro::checkpoint {

// Every cached id is looked up in the store again before it is reused.
void SnapshotWalker::State::doubt_store() {
  for (auto& [prefix, folder] : cache.folders) {
    folder.tree_verified = false;
    for (auto& item : folder.items) item.verified = 0;
    folder.doubted = true;
  }
  empty_tree.reset();
}

// What the cache file is about to vouch for, and what the rows after this walk name, is made durable first: a
// power cut must not leave a cache or a row naming an object the shadow repository lost.
std::expected<void, CheckpointError> SnapshotWalker::State::sync_written() {
  auto synced = store->sync_written();
  if (synced) return {};
  cache = {};
  empty_tree.reset();
  cache_dirty = true;
  return std::unexpected(CheckpointError::object(synced.error()));
}

std::expected<void, CheckpointError> SnapshotWalker::State::finish_pack() {
  if (!std::exchange(packing, false)) return {};
  auto done = store->finish_pack();
  if (done) return {};
  // The pack is lost: nothing learned in this walk may point into it.
  cache = {};
  empty_tree.reset();
  cache_dirty = true;
  return std::unexpected(CheckpointError::object(done.error()));
}

// A folder this walk did not reach (gone, or now ignored) is forgotten, so that its entry is not
// taken for current later, when the index it asked may have changed.
void SnapshotWalker::State::forget_unwalked() {
  std::erase_if(cache.folders, [&](const auto& entry) {
    if (entry.second.walk == walks) return false;
    cache.changed.insert(entry.first);
    cache_dirty = true;
    return true;
  });
  // What the walk found stored again is on file already; what it did not look up again must be
  // written as doubted, since the file now keeps the object folders' new stamps.
  for (auto& [prefix, folder] : cache.folders) {
    if (!std::exchange(folder.doubted, false)) continue;
    bool doubts = !folder.tree_verified;
    for (const auto& item : folder.items) doubts |= item.verified == 0;
    if (doubts) cache.changed.insert(prefix);
  }
}

// A cached id whose folder in the store changed since it was known stored may be gone (a loose
// object removed, a pack replaced): it is looked up again before reuse.
namespace {

bool stored_as_blob(const detail::CachedItem& item) {
  return item.kind == detail::ItemKind::file || item.kind == detail::ItemKind::executable ||
         item.kind == detail::ItemKind::symlink;
}

// The store folders of every id the cache takes as stored, and the packs, which may hold any of them.
detail::StoreFolders vouched_folders(const detail::WalkCache& cache) {
  detail::StoreFolders wanted;
  wanted.set(detail::kPackFolder);
  for (const auto& [prefix, folder] : cache.folders) {
    if (folder.tree_verified) wanted.set(detail::fanout_of(folder.tree));
    for (const auto& item : folder.items)
      if (item.verified && stored_as_blob(item)) wanted.set(detail::fanout_of(item.id));
  }
  return wanted;
}

}  // namespace

// Only the folders of ids taken as stored are read: any other holds nothing the cache relies on, and
// its stamp, taken as unsettled, makes an id found there later be looked up again.
void SnapshotWalker::State::check_store() {
  const auto wanted = vouched_folders(cache);
  const auto now = detail::take_store_stamps(objects_dir, wanted, now_ns(), kRacyNs);
  std::array<bool, detail::kStoreFolders> changed{};
  bool any = false;
  for (std::size_t i = 0; i < detail::kStoreFolders; ++i) {
    changed[i] = detail::store_folder_changed(cache.store, now, i);
    any |= wanted[i] && changed[i];
  }
  if (any) {
    const bool packs = changed[detail::kPackFolder];
    auto gone = [&](const detail::RawId& id) { return packs || changed[detail::fanout_of(id)]; };
    for (auto& [prefix, folder] : cache.folders) {
      if (gone(folder.tree)) folder.tree_verified = false;
      for (auto& item : folder.items)
        if (item.verified && stored_as_blob(item) && gone(item.id)) item.verified = 0;
      folder.doubted = true;
    }
  }
  // Stored objects change the stamps on most walks; only a folder that now vouches for its objects
  // is worth a new cache file.
  if (detail::store_newly_settled(cache.store, now)) cache_dirty = true;
  cache.store = now;
}

std::expected<detail::RawId, CheckpointError> SnapshotWalker::State::empty_tree_id() {
  if (!empty_tree) {
    auto id = store->write_tree({});
    if (!id) return std::unexpected(CheckpointError::object(id.error()));
    auto raw = detail::raw_id(*id);
    if (!raw) return std::unexpected(CheckpointError::git("tree id is not SHA-1: " + id->hex));
    empty_tree = *raw;
  }
  return *empty_tree;
}

namespace {

bool same_items(const detail::CachedFolder& a, const detail::CachedFolder& b) {
  if (a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const auto &x = a.items[i], &y = b.items[i];
    if (x.kind != y.kind || x.id != y.id || a.name(x) != b.name(y)) return false;
  }
  return true;
}

// The entries of a folder's tree: its kept names less those that gave nothing, or an empty folder.
std::vector<TreeEntry> tree_entries(const detail::CachedFolder& folder, const detail::RawId& empty) {
  std::vector<TreeEntry> entries;
  entries.reserve(folder.items.size());
  for (const auto& item : folder.items) {
    if (item.kind == detail::ItemKind::skipped || (item.kind == detail::ItemKind::tree && item.id == empty)) continue;
    const auto kind = item.kind == detail::ItemKind::tree         ? TreeEntryKind::Tree
                      : item.kind == detail::ItemKind::symlink    ? TreeEntryKind::Symlink
                      : item.kind == detail::ItemKind::executable ? TreeEntryKind::Executable
                                                                  : TreeEntryKind::File;
    entries.push_back(TreeEntry{std::string(folder.name(item)), detail::object_id(item.id), kind});
  }
  return entries;
}

bool same_record(const detail::CachedFolder& a, const detail::CachedFolder& b) {
  if (a.dir != b.dir || a.index != b.index || a.sources != b.sources || a.asked_index != b.asked_index ||
      a.tree != b.tree || a.tree_verified != b.tree_verified || a.names != b.names || !same_items(a, b))
    return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const auto &x = a.items[i], &y = b.items[i];
    if (x.stamp != y.stamp || x.type != y.type || x.verified != y.verified || x.tracked != y.tracked) return false;
  }
  return true;
}

}  // namespace

// The folder's tree: the last one when its entries are the same and it is still stored, else built,
// and written only when the store lacks it.
std::expected<detail::RawId, CheckpointError> SnapshotWalker::State::store_tree(const std::string& prefix,
                                                                                detail::CachedFolder* old,
                                                                                detail::CachedFolder& fresh) {
  if (old && old->tree != detail::RawId{} && same_items(*old, fresh)) {
    if (!old->tree_verified) old->tree_verified = store->contains(detail::object_id(old->tree));
    if (old->tree_verified) fresh.tree = old->tree;
  }
  if (fresh.tree == detail::RawId{}) {
    auto empty = empty_tree_id();
    if (!empty) return std::unexpected(empty.error());
    const std::vector<TreeEntry> entries = tree_entries(fresh, *empty);
    // A new process has no tree of its own; a tree already stored needs no writing.
    std::optional<ObjectId> id = detail::tree_id_of(entries);
    if (!id || !store->contains(*id)) {
      auto written = store->write_tree(entries);
      if (!written) return std::unexpected(CheckpointError::object(written.error()));
      id = std::move(*written);
    }
    auto raw = detail::raw_id(*id);
    if (!raw) return std::unexpected(CheckpointError::git("tree id is not SHA-1: " + id->hex));
    fresh.tree = *raw;
  }
  fresh.tree_verified = true;
  if (old && same_record(*old, fresh)) {
    old->walk = walks;
    return old->tree;
  }
  fresh.keep(fresh.names, fresh.items);
  fresh.walk = walks;
  cache_dirty = true;
  cache.changed.insert(prefix);
  const detail::RawId tree = fresh.tree;
  if (old) *old = std::move(fresh);
  else cache.folders.emplace(prefix, std::move(fresh));
  return tree;
}

// A cached id that its object folder no longer vouches for is looked up once.
bool SnapshotWalker::State::reusable(detail::CachedItem& item) {
  if (!item.verified) item.verified = store->contains(detail::object_id(item.id));
  return item.verified;
}

void SnapshotWalker::State::count_file(std::uint64_t bytes) {
  ++out.files;
  out.bytes += bytes;
  if (out.files % 200 == 0) progress->report(out.files, out.bytes);
}

// The last walk's item, when its stat showed it unchanged and its id is still stored.
std::optional<detail::CachedItem> SnapshotWalker::State::kept(const Candidate& c) {
  if (c.seen != detail::Seen::same) return std::nullopt;
  const bool link = c.prev->kind == detail::ItemKind::symlink;
  // A file kept under other rules may be too large for these.
  if ((!link && c.prev->stamp.size > rules.max_file_bytes) || !reusable(*c.prev)) return std::nullopt;
  if (link) ++out.files;
  else count_file(c.prev->stamp.size);
  return *c.prev;
}

}  // namespace vantro::checkpoint
