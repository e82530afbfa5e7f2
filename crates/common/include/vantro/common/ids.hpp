#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "vantro/common/column.hpp"
#include "vantro/common/id_parse_error.hpp"
#include "vantro/common/uuid.hpp"
#include "vantro/common/uuid_v7.hpp"

namespace vantro::common {

// One identifier type per kind of named thing, so that one kind of key can never be passed where
// another is expected. `Tag` supplies the kind name used in parse errors.
template <class Tag>
class BasicId {
 public:
  static constexpr std::string_view kind = Tag::kind;

  constexpr BasicId() = default;
  constexpr explicit BasicId(const Uuid& uuid) : uuid_(uuid) {}

  // A fresh version-7 identifier from the process-wide generator.
  static BasicId generate() { return BasicId(process_uuid_generator().next()); }
  static BasicId generate(UuidV7Generator& generator) { return BasicId(generator.next()); }

  [[nodiscard]] static std::expected<BasicId, IdParseError> from_str(std::string_view text) {
    if (auto u = Uuid::parse(text)) return BasicId(*u);
    return std::unexpected(IdParseError{std::string(kind), std::string(text)});
  }

  // Reads a database value: TEXT holding a parsable UUID; anything else is a ColumnError.
  [[nodiscard]] static std::expected<BasicId, ColumnError> from_column(ColumnType type, std::string_view bytes) {
    if (auto err = check_text_column(type, bytes)) return std::unexpected(std::move(*err));
    auto parsed = from_str(bytes);
    if (!parsed) return std::unexpected(ColumnError{ColumnError::Kind::Parse, type, std::move(parsed.error()), 0});
    return *parsed;
  }

  const Uuid& uuid() const { return uuid_; }
  std::string to_string() const { return uuid_.to_string(); }

  friend constexpr bool operator==(const BasicId&, const BasicId&) = default;
  friend constexpr auto operator<=>(const BasicId&, const BasicId&) = default;

 private:
  Uuid uuid_{};
};

#define VANTRO_DECLARE_ID(Name)                     \
  struct Name##Tag {                                \
    static constexpr std::string_view kind = #Name; \
  };                                                \
  using Name = BasicId<Name##Tag>

VANTRO_DECLARE_ID(TurnId);
VANTRO_DECLARE_ID(EntryId);
VANTRO_DECLARE_ID(RoundId);
VANTRO_DECLARE_ID(HolderId);
VANTRO_DECLARE_ID(MemoryId);
VANTRO_DECLARE_ID(SessionId);
VANTRO_DECLARE_ID(ResourceId);
VANTRO_DECLARE_ID(RevisionId);
VANTRO_DECLARE_ID(WorkspaceId);
VANTRO_DECLARE_ID(CheckpointId);
VANTRO_DECLARE_ID(SubmissionId);
VANTRO_DECLARE_ID(MemoryEventId);
VANTRO_DECLARE_ID(TaskId);

#undef VANTRO_DECLARE_ID

}  // namespace vantro::common

template <class Tag>
struct std::hash<vantro::common::BasicId<Tag>> {
  std::size_t operator()(const vantro::common::BasicId<Tag>& id) const noexcept {
    return std::hash<vantro::common::Uuid>{}(id.uuid());
  }
};
