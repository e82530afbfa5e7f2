#pragma once
// The temporary files of atomic writes whose writer was killed mid-way: nothing else ever removes them.

#include <cstddef>
#include <filesystem>

namespace vantro::engine {

// Removes such files directly in `dir` (not in its sub-folders); how many went. A write still in
// progress holds its file and is left alone; a folder that cannot be read removes nothing.
std::size_t clear_killed_writes(const std::filesystem::path& dir);

}  // namespace vantro::engine
