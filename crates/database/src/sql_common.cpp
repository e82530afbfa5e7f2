// What the PostgreSQL and MySQL drivers share: the failure text of a statement, and the system's
// certificate bundle that TLS connections verify against.
#include "sql_common.hpp"

#include <fmt/format.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>

#include "drivers.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::database {

std::string query_failure(std::string_view address, std::string_view error, std::string_view statement,
                          const std::vector<codec::JsonDocument>& params) {
  std::string text = fmt::format("query failed on {}: {}\nstatement: {}", address, error, statement);
  if (!params.empty()) {
    codec::JsonDocument list = codec::JsonDocument::array();
    for (const auto& p : params) list.push_back(p);
    text += "\nparams: " + codec::to_json(list);
  }
  return text;
}

std::expected<std::string, std::string> system_ca_bundle() {
  const char* env = std::getenv(X509_get_default_cert_file_env());
  std::string path = env && *env ? env : X509_get_default_cert_file();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(fmt::format("the system certificate bundle {} is missing", path));
  }
  return path;
}

std::string sql_timeout_text(std::string_view display_name, std::uint64_t timeout_ms, std::string_view address) {
  return fmt::format("{} operation exceeded {} ms on {} (stuck connecting, authenticating, or executing the statement)",
                     display_name, timeout_ms, address);
}

std::string result_too_large_text(std::string_view display_name, std::string_view address) {
  return fmt::format("{} result on {} exceeds {} MiB; select fewer rows, fewer columns or shorter values", display_name,
                     address, kMaxResultBytes >> 20);
}

std::string trimmed_error(const char* text) {
  return std::string(common::trim_unicode_white_space(text ? text : "unknown error"));
}

}  // namespace vantro::database
