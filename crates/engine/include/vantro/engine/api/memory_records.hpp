#pragma once
// Requests of the memory and object operations of the engine interface, and the object replies. Memory
// replies are the store's MemoryRecord. Optional members are left out when absent and read as absent from
// a missing key, null or an array that ends before them.

#include <cstdint>
#include <optional>
#include <string>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/store/memory.hpp"

namespace vantro::engine::api {

struct MemoryListReq {
  store::MemoryScope scope = store::MemoryScope::global;
  std::optional<common::WorkspaceId> workspace_id{};
  bool include_removed = false;
  friend bool operator==(const MemoryListReq&, const MemoryListReq&) = default;
};
// `include_removed` is written even when false.
constexpr auto describe(codec::tag_t<MemoryListReq>) {
  using namespace codec;
  using R = MemoryListReq;
  return record<R>("MemoryListReq", required("scope", &R::scope), omissible("workspace_id", &R::workspace_id),
                   defaulted("include_removed", &R::include_removed));
}
struct MemoryAddReq {
  store::MemoryScope scope = store::MemoryScope::global;
  std::optional<common::WorkspaceId> workspace_id{};
  store::MemoryCategory category = store::MemoryCategory::preference;
  std::string fact{};
  std::string source_quote{};
  std::optional<common::SessionId> source_session_id{};
  std::optional<common::TurnId> source_turn_id{};
  friend bool operator==(const MemoryAddReq&, const MemoryAddReq&) = default;
};
constexpr auto describe(codec::tag_t<MemoryAddReq>) {
  using namespace codec;
  using R = MemoryAddReq;
  return record<R>("MemoryAddReq", required("scope", &R::scope), omissible("workspace_id", &R::workspace_id),
                   required("category", &R::category), required("fact", &R::fact),
                   required("source_quote", &R::source_quote), omissible("source_session_id", &R::source_session_id),
                   omissible("source_turn_id", &R::source_turn_id));
}
struct MemoryEditReq {
  common::MemoryId memory_id{};
  store::MemoryCategory category = store::MemoryCategory::preference;
  std::string fact{};
  std::string source_quote{};
  std::optional<common::SessionId> source_session_id{};
  std::optional<common::TurnId> source_turn_id{};
  friend bool operator==(const MemoryEditReq&, const MemoryEditReq&) = default;
};
constexpr auto describe(codec::tag_t<MemoryEditReq>) {
  using namespace codec;
  using R = MemoryEditReq;
  return record<R>("MemoryEditReq", required("memory_id", &R::memory_id), required("category", &R::category),
                   required("fact", &R::fact), required("source_quote", &R::source_quote),
                   omissible("source_session_id", &R::source_session_id),
                   omissible("source_turn_id", &R::source_turn_id));
}
struct MemoryRemoveReq {
  common::MemoryId memory_id{};
  std::optional<common::SessionId> source_session_id{};
  std::optional<common::TurnId> source_turn_id{};
  friend bool operator==(const MemoryRemoveReq&, const MemoryRemoveReq&) = default;
};
constexpr auto describe(codec::tag_t<MemoryRemoveReq>) {
  using namespace codec;
  using R = MemoryRemoveReq;
  return record<R>("MemoryRemoveReq", required("memory_id", &R::memory_id),
                   omissible("source_session_id", &R::source_session_id),
                   omissible("source_turn_id", &R::source_turn_id));
}
struct MemoryUndoReq {
  store::MemoryScope scope = store::MemoryScope::global;
  std::optional<common::WorkspaceId> workspace_id{};
  std::optional<common::SessionId> source_session_id{};
  std::optional<common::TurnId> source_turn_id{};
  friend bool operator==(const MemoryUndoReq&, const MemoryUndoReq&) = default;
};
constexpr auto describe(codec::tag_t<MemoryUndoReq>) {
  using namespace codec;
  using R = MemoryUndoReq;
  return record<R>("MemoryUndoReq", required("scope", &R::scope), omissible("workspace_id", &R::workspace_id),
                   omissible("source_session_id", &R::source_session_id),
                   omissible("source_turn_id", &R::source_turn_id));
}

// `object` is the object's identifier text ("sha256:<hex>"), checked by the operation, not the reader.
struct ObjectReadReq {
  std::string object{};
  std::optional<std::uint64_t> start_line{};
  std::optional<std::uint64_t> end_line{};
  friend bool operator==(const ObjectReadReq&, const ObjectReadReq&) = default;
};
constexpr auto describe(codec::tag_t<ObjectReadReq>) {
  using namespace codec;
  using R = ObjectReadReq;
  return record<R>("ObjectReadReq", required("object", &R::object), omissible("start_line", &R::start_line),
                   omissible("end_line", &R::end_line));
}
struct ObjectText {
  std::optional<std::string> text{};  // absent when the lines are not UTF-8
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::uint64_t total_lines = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const ObjectText&, const ObjectText&) = default;
};
constexpr auto describe(codec::tag_t<ObjectText>) {
  using namespace codec;
  using R = ObjectText;
  return record<R>("ObjectText", omissible("text", &R::text), required("start_line", &R::start_line),
                   required("end_line", &R::end_line), required("total_lines", &R::total_lines),
                   required("total_bytes", &R::total_bytes));
}
struct ObjectDataReq {
  std::string object{};
  friend bool operator==(const ObjectDataReq&, const ObjectDataReq&) = default;
};
constexpr auto describe(codec::tag_t<ObjectDataReq>) {
  return codec::record<ObjectDataReq>("ObjectDataReq", codec::required("object", &ObjectDataReq::object));
}
struct ObjectData {
  std::string base64{};
  std::uint64_t total_bytes = 0;
  friend bool operator==(const ObjectData&, const ObjectData&) = default;
};
constexpr auto describe(codec::tag_t<ObjectData>) {
  using namespace codec;
  return record<ObjectData>("ObjectData", required("base64", &ObjectData::base64),
                            required("total_bytes", &ObjectData::total_bytes));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::MemoryListReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::MemoryAddReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::MemoryEditReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::MemoryRemoveReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::MemoryUndoReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ObjectReadReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ObjectText);
VANTRO_CODEC_DECLARE(vantro::engine::api::ObjectDataReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ObjectData);
