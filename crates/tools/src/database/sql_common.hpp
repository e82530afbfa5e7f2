#pragma once
// Helpers of the SQL drivers.

#include <expected>
#include <string>

namespace vantro::tools::database {

// The file of trusted root certificates that OpenSSL uses by default (SSL_CERT_FILE when set).
[[nodiscard]] std::expected<std::string, std::string> system_ca_bundle();
// A client library's message without its trailing line break.
std::string trimmed_error(const char* text);

}  // namespace vantro::tools::database
