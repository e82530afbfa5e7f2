#pragma once
// The private temporary folders of confined children (child_process.hpp): made ahead and removed later by a
// thread of this library, so that a command's start and end wait for neither. Private to this library.

#include <expected>
#include <filesystem>

namespace vantro::common {

// A new empty folder (0700) of this process's own, below its temporary folder; the errno when none can be made.
// The next one is made ahead once want_private_tmp() is called.
std::expected<std::filesystem::path, int> take_private_tmp();
// Makes the next folder ahead. Called once the command that took one has started: the folder's making would
// take the processor from that start.
void want_private_tmp();
// Removes the folder and everything in it, soon. Nothing of the child that had it may be left.
void release_private_tmp(const std::filesystem::path& folder);

}  // namespace vantro::common
