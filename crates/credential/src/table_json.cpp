#include "table_json.hpp"

#include "text.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/escape.hpp"

namespace vantro::credential::detail {

std::expected<std::string, std::string> encode_table(const SecretTable& table) {
  for (const auto& [name, secret] : table) {
    if (!is_valid_utf8(name)) return std::unexpected("an entry name is not valid UTF-8");
    if (!is_valid_utf8(secret))
      return std::unexpected("the secret of entry " + common::quote_escaped(name) + " is not valid UTF-8");
  }
  std::size_t size = 2;
  for (const auto& [name, secret] : table) size += name.size() + secret.size() + 6;
  std::string out;
  out.reserve(size + size / 4);  // room for escapes, so that no copy of the secrets is left behind
  codec::write_json(out, table);
  return out;
}

std::expected<SecretTable, std::string> decode_table(std::string_view text) {
  auto table = codec::read_json<SecretTable>(text);
  if (!table) return std::unexpected(table.error().message());
  return std::move(*table);
}

}  // namespace vantro::credential::detail
