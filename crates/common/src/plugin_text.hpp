#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantro::common {

// The whole file as bytes.
std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& file);

}  // namespace vantro::common
