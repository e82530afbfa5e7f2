#pragma once
// Where an archive member's file or folder goes below the unpack folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vantro/common/unique_fd.hpp"
#include "vantro/marketplace/error.hpp"

namespace vantro::marketplace::detail {

// A member's name below the archive's top folder ("./" prefixes dropped, trailing '/' trimmed); empty for the
// top folder itself.
std::string below_top_folder(std::string_view name);

// Creates the folder `rest` (and those above it) below `root`, never through a link.
std::expected<void, MarketplaceError> make_member_folder(const std::filesystem::path& root, std::string_view rest);

// Creates the folders above `rest` below `root` and a symbolic link `rest` holding `target` (an earlier file or
// link of that name is replaced, as a file member replaces one); the caller judged the target.
std::expected<void, MarketplaceError> make_member_link(const std::filesystem::path& root, std::string_view rest,
                                                       std::string_view target);

// Creates the folders above `rest` below `root` and opens `rest` for writing, never through a link.
std::expected<common::UniqueFd, MarketplaceError> open_member_file(const std::filesystem::path& root,
                                                                   std::string_view rest, unsigned mode);

}  // namespace vantro::marketplace::detail
