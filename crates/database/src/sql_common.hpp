#pragma once
// Helpers of the SQL drivers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "limits.hpp"

namespace vantro::database {

// The file of trusted root certificates that OpenSSL uses by default (SSL_CERT_FILE when set).
[[nodiscard]] std::expected<std::string, std::string> system_ca_bundle();
// "PostgreSQL operation exceeded N ms on A (stuck connecting, ...)": the time-out text of the tool's own
// deadline, also given when the server's statement limit (set to the same time) ends the statement first.
std::string sql_timeout_text(std::string_view display_name, std::uint64_t timeout_ms, std::string_view address);
// "PostgreSQL result on A exceeds 64 MiB; ...": the failure text when a result passes kMaxResultBytes.
std::string result_too_large_text(std::string_view display_name, std::string_view address);
// A client library's message without its trailing line break.
std::string trimmed_error(const char* text);

}  // namespace vantro::database
