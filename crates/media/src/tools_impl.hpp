#pragma once
// The definitions of the media tools and the pieces their executions share.

#include <chrono>
#include <string>

#include "vantro/codec/document.hpp"
#include "vantro/media/tools.hpp"

namespace vantro::media {

inline constexpr std::chrono::seconds kMediaRunLimit{600};
inline constexpr std::string_view kGroupNotReady = "The Audio & video extension group is not ready.";

tool_api::ToolDefinition media_process_definition();

// "output already exists; set overwrite=true to replace it: <path>", outcome failed.
tool_api::ToolOutput output_exists_output(const std::filesystem::path& path);

// The file name a result is attached under: the path's last component, or `fallback` when that is not UTF-8.
std::string attachment_name(const std::filesystem::path& path, std::string_view fallback);

}  // namespace vantro::media
