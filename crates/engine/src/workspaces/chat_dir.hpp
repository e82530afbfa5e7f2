#pragma once
// Folder names of chat workspaces in the engine's managed folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::engine::workspaces {

// The chat name as a folder name: spaces become "-", letters, digits, "-" and "_" stay, the rest goes; at
// most 40 characters, "-", "_" and "." trimmed from both ends, "chat" when nothing is left.
std::string chat_dir_slug(std::string_view name);

// Makes `base`, else `base-1` ... `base-99`, directly in `parent`; none when all 100 fail.
std::optional<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent, const std::string& base);

}  // namespace vantro::engine::workspaces
