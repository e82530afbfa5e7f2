#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace vantro::credential::detail {

using SecretTable = std::map<std::string, std::string>;

// The vault's plaintext: a compact JSON object, members in byte order of their names. Fails (with a
// description naming no value) when a name or secret is not UTF-8, since it could never be read back.
std::expected<std::string, std::string> encode_table(const SecretTable& table);
// Any JSON object whose members are all strings; a repeated name keeps its last value. Descriptions
// give a position, never the text read.
std::expected<SecretTable, std::string> decode_table(std::string_view text);

}  // namespace vantro::credential::detail
