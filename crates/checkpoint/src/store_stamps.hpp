#pragma once
// Whether the object store may have lost an object since a moment: removing a loose object changes
// its fan-out folder's stamp, and repacking changes the pack folder's. A cached blob whose folders
// kept their stamps since it was known stored is there still, without asking the store.

#include <bitset>
#include <cstdint>
#include <filesystem>

#include "walk_cache.hpp"

namespace vantro::checkpoint::detail {

// Which folders to read: those holding an object some cached id vouches for.
using StoreFolders = std::bitset<kStoreFolders>;

// A folder changed within `window_ns` before `now_ns` may change again within the same clock tick
// and keep its stamp, and one not in `wanted` is not read: either gets a stamp that matches none. So
// does a wanted folder that is missing, which is then made so that the next call has its stamp.
StoreStamps take_store_stamps(const std::filesystem::path& objects, const StoreFolders& wanted, std::int64_t now_ns,
                              std::int64_t window_ns);
// Whether `folder` (an index into StoreStamps) can have lost an object between `then` and `now`.
bool store_folder_changed(const StoreStamps& then, const StoreStamps& now, std::size_t folder);
// Whether a folder that could not vouch for its objects in `then` (changed too recently) can in `now`.
bool store_newly_settled(const StoreStamps& then, const StoreStamps& now);
// The fan-out folder of an object, and the pack folder.
inline std::size_t fanout_of(const RawId& id) { return id[0]; }
inline constexpr std::size_t kPackFolder = kStoreFolders - 1;

}  // namespace vantro::checkpoint::detail
