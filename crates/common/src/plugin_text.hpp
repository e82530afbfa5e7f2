#pragma once

#include <string_view>

namespace vantro::common {

// True when the text holds only Unicode white space (or nothing).
bool is_blank_unicode(std::string_view text);

}  // namespace vantro::common

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantro::common {

// The whole file as bytes.
std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& file);

}  // namespace vantro::common
