#pragma once
// The agent loop's reads of a session's state. Each takes the store handle's lock once, runs one
// store operation with the work on its rows, and releases the lock before anything else is awaited.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/agent/loop_error.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/objects/object_store.hpp"

namespace vantro::agent {

struct AgentRun;

// The highest turn number stored for the session; 0 when it has none.
[[nodiscard]] std::expected<std::int64_t, store::StoreError> max_turn_seq_locked(const state::StateDb& db,
                                                                                 const common::SessionId& session);
// The session's row; a missing row is the store's no-such-session error.
[[nodiscard]] std::expected<store::SessionRow, store::StoreError> session_row_locked(const state::StateDb& db,
                                                                                     const common::SessionId& session);
// Names of the deferred tools loaded in the session, in entry order, repeats kept. An entry whose data
// lacks a "names" array of strings is ContextCorrupt.
[[nodiscard]] std::expected<std::vector<std::string>, LoopError> loaded_tool_names_locked(
    const state::StateDb& db, const objects::ObjectStore& objects, const common::SessionId& session);

struct LoadedSkillState {
  std::string revision;
  std::string path;
  friend bool operator==(const LoadedSkillState&, const LoadedSkillState&) = default;
};
using SkillState = std::map<std::string, LoadedSkillState, std::less<>>;

// The skills loaded now: the replay of the session's skill loads and unloads. Unreadable data or an
// entry holding another part is ContextCorrupt naming the entry.
[[nodiscard]] std::expected<SkillState, LoopError> skill_state_locked(const state::StateDb& db,
                                                                      const objects::ObjectStore& objects,
                                                                      const common::SessionId& session);

// The session's mailbox rows in arrival order.
[[nodiscard]] std::expected<std::vector<store::MailboxRow>, store::StoreError> pending_submissions(
    const state::StateDb& db, const common::SessionId& session);

// The session row's exec_cwd, else the run's working directory; a store failure (a missing row
// included) is returned.
[[nodiscard]] std::expected<std::filesystem::path, LoopError> session_working_dir(const AgentRun& run);

// The entry's data as JSON, a payload moved to the object store read back.
[[nodiscard]] std::expected<codec::JsonDocument, LoopError> entry_data(const store::StoredEntry& entry,
                                                                       const objects::ObjectStore& objects);

// The content of an object named in text form, with its size. A bad identifier fails before any store call.
struct OpenedObject {
  std::unique_ptr<objects::ObjectReader> reader;
  std::uint64_t size = 0;
};
[[nodiscard]] std::expected<OpenedObject, LoopError> open_object(const objects::ObjectStore& objects,
                                                                 std::string_view id_text);

}  // namespace vantro::agent
