#pragma once
// Requests of the memory and object operations of the engine interface. Memory replies are the store's
// MemoryRecord.

#include <cstdint>
#include <optional>
#include <string>

#include "vantro/common/ids.hpp"
#include "vantro/store/memory.hpp"

namespace vantro::engine::api {

struct MemoryListReq {
  store::MemoryScope scope = store::MemoryScope::global;
  std::optional<common::WorkspaceId> workspace_id{};
  bool include_removed = false;
};
struct MemoryAddReq {
  store::MemoryScope scope = store::MemoryScope::global;
  std::optional<common::WorkspaceId> workspace_id{};
  store::MemoryCategory category = store::MemoryCategory::preference;
  std::string fact{};
  std::string source_quote{};
  std::optional<common::SessionId> source_session_id{};
  std::optional<common::TurnId> source_turn_id{};
};
struct MemoryEditReq {
  common::MemoryId memory_id{};
  store::MemoryCategory category = store::MemoryCategory::preference;
  std::string fact{};
  std::string source_quote{};
  std::optional<common::SessionId> source_session_id{};
  std::optional<common::TurnId> source_turn_id{};
};
struct MemoryRemoveReq {
  common::MemoryId memory_id{};
  std::optional<common::SessionId> source_session_id{};
  std::optional<common::TurnId> source_turn_id{};
};
struct MemoryUndoReq {
  store::MemoryScope scope = store::MemoryScope::global;
  std::optional<common::WorkspaceId> workspace_id{};
  std::optional<common::SessionId> source_session_id{};
  std::optional<common::TurnId> source_turn_id{};
};

struct ObjectReadReq {
  std::string object{};  // "sha256:<hex>"
  std::optional<std::uint64_t> start_line{};
  std::optional<std::uint64_t> end_line{};
};
struct ObjectText {
  std::optional<std::string> text{};  // absent when the lines are not UTF-8
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::uint64_t total_lines = 0;
  std::uint64_t total_bytes = 0;
};
struct ObjectDataReq {
  std::string object{};
};
struct ObjectData {
  std::string base64{};
  std::uint64_t total_bytes = 0;
};

}  // namespace vantro::engine::api
