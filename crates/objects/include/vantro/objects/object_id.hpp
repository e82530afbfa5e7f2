#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "vantro/common/column.hpp"

namespace vantro::objects {

class ObjectError;

enum class ObjectAlgo : std::uint8_t {
  Sha256 = 0,   // SHA-256 of the bytes, 64 hex digits
  GitSha1 = 1,  // the Git blob id of the bytes, 40 hex digits
};

// "sha256" or "git-sha1".
std::string_view algo_text(ObjectAlgo algo);
// Number of hex digits of an identifier of this algorithm.
std::size_t algo_hex_len(ObjectAlgo algo);

// Names stored content by its digest. Text form "<algo>:<lower-case hex>" is its only external form.
struct ObjectId {
  ObjectAlgo algo = ObjectAlgo::Sha256;
  std::string hex;

  friend bool operator==(const ObjectId&, const ObjectId&) = default;
  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;

  std::string to_string() const;

  // Fails with ObjectError::BadId: "missing algorithm prefix: ...", "unknown algorithm: ...", or
  // "bad hex for <algo>: ...".
  [[nodiscard]] static std::expected<ObjectId, ObjectError> from_str(std::string_view text);

  // Reads a database value: UTF-8 TEXT that parses; anything else fails the column. A text that does
  // not parse is reported as a malformed "ObjectId" naming the stored text.
  [[nodiscard]] static std::expected<ObjectId, common::ColumnError> from_column(common::ColumnType type,
                                                                                std::string_view bytes);
};

}  // namespace vantro::objects

template <>
struct std::hash<vantro::objects::ObjectId> {
  std::size_t operator()(const vantro::objects::ObjectId& id) const noexcept {
    return std::hash<std::string>{}(id.hex) ^ static_cast<std::size_t>(id.algo);
  }
};
