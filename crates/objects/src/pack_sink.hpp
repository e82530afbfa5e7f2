#pragma once
// An object-database backend that, while it is open, takes every new object into one pack file
// (zlib-compressed entries, no deltas) and publishes it with its index when it is closed: a large
// batch of new objects then costs a few files instead of one loose file each.

#include <expected>
#include <filesystem>
#include <string>

struct git_odb;

namespace vantro::objects::detail {

struct PackSink;

// Adds a closed sink to `odb` ahead of its other backends; the odb owns it and frees it.
[[nodiscard]] std::expected<PackSink*, std::string> attach_pack_sink(git_odb* odb, const std::filesystem::path& dir);
// Starts taking objects into a new temporary pack file in `dir` (objects/pack).
[[nodiscard]] std::expected<void, std::string> open_pack(PackSink& sink);
// Whether objects written now go into the sink's pack.
bool pack_open(const PackSink& sink);
// Writes the pack's index and moves both under their final names, each synced before it gets its name, then closes the
// sink; the odb is refreshed so that its pack reader serves the objects from then on. Nothing taken: no files at all.
[[nodiscard]] std::expected<void, std::string> close_pack(PackSink& sink);

}  // namespace vantro::objects::detail
