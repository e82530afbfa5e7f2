#include "vantro/objects/object_id.hpp"

#include "vantro/common/ascii.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/common/id_parse_error.hpp"
#include "vantro/objects/object_error.hpp"

namespace vantro::objects {

std::string_view algo_text(ObjectAlgo algo) { return algo == ObjectAlgo::Sha256 ? "sha256" : "git-sha1"; }

std::size_t algo_hex_len(ObjectAlgo algo) { return algo == ObjectAlgo::Sha256 ? 64 : 40; }

std::string ObjectId::to_string() const {
  std::string out(algo_text(algo));
  out.push_back(':');
  out += hex;
  return out;
}

std::expected<ObjectId, ObjectError> ObjectId::from_str(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos)
    return std::unexpected(ObjectError::BadId{"missing algorithm prefix: " + std::string(text)});
  auto prefix = text.substr(0, colon);
  ObjectAlgo algo;
  if (prefix == "sha256") {
    algo = ObjectAlgo::Sha256;
  } else if (prefix == "git-sha1") {
    algo = ObjectAlgo::GitSha1;
  } else {
    return std::unexpected(ObjectError::BadId{"unknown algorithm: " + std::string(prefix)});
  }
  auto digits = text.substr(colon + 1);
  std::string hex;
  bool ok = digits.size() == algo_hex_len(algo);
  if (ok) {
    hex.reserve(digits.size());
    for (char c : digits) {
      if (!common::is_hex_digit(c)) {
        ok = false;
        break;
      }
      hex.push_back(common::ascii_lower(c));
    }
  }
  if (!ok)
    return std::unexpected(
        ObjectError::BadId{"bad hex for " + std::string(algo_text(algo)) + ": " + std::string(digits)});
  return ObjectId{algo, std::move(hex)};
}

std::expected<ObjectId, common::ColumnError> ObjectId::from_column(common::ColumnType type, std::string_view bytes) {
  if (auto err = common::check_text_column(type, bytes)) return std::unexpected(std::move(*err));
  auto parsed = from_str(bytes);
  if (!parsed) {
    return std::unexpected(common::ColumnError{common::ColumnError::Kind::Parse, type,
                                               common::IdParseError{"ObjectId", std::string(bytes)}, 0});
  }
  return *parsed;
}

}  // namespace vantro::objects
