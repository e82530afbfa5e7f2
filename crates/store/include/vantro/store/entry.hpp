#pragma once
// The transcript entries of every session and the objects they reference. Entry data, native payloads,
// display objects and sources are kept as the compact JSON text the transcript layer writes; the store
// looks inside only where an operation needs to (the quote check, interactions).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/transcript/entry_kind.hpp"
#include "vantro/objects/object_id.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/limits.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}
namespace vantro::objects {
class ObjectStore;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

using transcript::EntryKind;
using transcript::ObjectRole;
using EntryObject = transcript::EntryObjectRef;

struct NewEntry {
  common::SessionId session_id{};
  std::int64_t turn_seq = 0;
  common::TurnId turn_id{};
  std::optional<common::RoundId> round_id{};
  std::optional<std::uint32_t> round_seq{};
  EntryKind kind = EntryKind::User;
  std::string data = "null";             // compact JSON text
  std::optional<std::string> native{};   // compact JSON text
  std::optional<std::string> source{};   // {"provider_id":…,"model_id":…}
  std::optional<std::string> display{};  // compact JSON text
  std::vector<EntryObject> objects{};
};

struct StoredEntry {
  common::EntryId entry_id;
  common::SessionId session_id;
  std::int64_t seq = 0;
  std::int64_t turn_seq = 0;
  common::TurnId turn_id;
  std::optional<common::RoundId> round_id;
  std::optional<std::uint32_t> round_seq;
  EntryKind kind = EntryKind::User;
  std::string data;  // the text null when the data moved to a payload object
  std::optional<std::string> native;
  std::optional<std::string> source;
  std::optional<std::string> display;
  Timestamp created_at;
  std::vector<EntryObject> objects;  // filled only by the operations that say so

  friend bool operator==(const StoredEntry&, const StoredEntry&) = default;
};

struct SessionStats {
  std::int64_t turns = 0;  // distinct turn numbers
  Timestamp last_at;

  friend bool operator==(const SessionStats&, const SessionStats&) = default;
};

struct OpenInteraction {
  StoredEntry entry;
  std::string interaction_id;
};

class EntryStore {
 public:
  EntryStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  // Inserts the entry, first moving data over kMaxInlineDataBytes bytes into `objects`.
  [[nodiscard]] std::expected<StoredEntry, StoreError> append(const NewEntry& entry,
                                                              const objects::ObjectStore& objects);
  // Inserts the entry as given. Inside a caller's transaction it joins it; otherwise it runs in its own.
  // The text of user, assistant-text and steering entries goes into the search index with it, unless the
  // data was moved (only a stub is at hand).
  [[nodiscard]] std::expected<StoredEntry, StoreError> insert(const NewEntry& entry, bool data_moved);

  [[nodiscard]] std::expected<std::optional<StoredEntry>, StoreError> get(const common::EntryId& id);
  [[nodiscard]] std::expected<std::vector<StoredEntry>, StoreError> list(const common::SessionId& session);
  // The entries of turns `first` to `last` (both included), in seq order.
  [[nodiscard]] std::expected<std::vector<StoredEntry>, StoreError> list_turns(const common::SessionId& session,
                                                                               std::int64_t first, std::int64_t last);
  [[nodiscard]] std::expected<std::vector<StoredEntry>, StoreError> list_by_kind(const common::SessionId& session,
                                                                                 EntryKind kind);
  // Everything but interactions, events and tool loads; the events of a round (tool call starts) are kept.
  // The conversation lists leave the JSON columns unchecked: their reader (the projection) parses each one
  // it uses and fails on one that is not JSON.
  [[nodiscard]] std::expected<std::vector<StoredEntry>, StoreError> list_conversation(const common::SessionId& session);
  // The conversation entries whose seq is greater than `after_seq`, in seq order.
  [[nodiscard]] std::expected<std::vector<StoredEntry>, StoreError> list_conversation_since(
      const common::SessionId& session, std::int64_t after_seq);
  // The conversation's compactions and skill loads and unloads, with their references, in seq order: what a
  // projection reads before the other entries.
  [[nodiscard]] std::expected<std::vector<StoredEntry>, StoreError> list_conversation_front(
      const common::SessionId& session);
  // Hands each conversation entry, in seq order, to `visit` while its row is current, until `visit` returns
  // false. One entry is refilled for every row and holds what a projection reads: `created_at` and `display`
  // stay empty, and references are read only for a row whose data moved to a payload (its data a stub:
  // null, or a tool result's name). JSON columns are left to the reader, as in the lists above. A row that
  // cannot be read fails it.
  // `visit` may take the entry's contents by swapping it with an entry of its own, whatever that holds: the
  // next row is refilled into what it leaves, reusing its buffers.
  [[nodiscard]] std::expected<void, StoreError> each_conversation_entry(const common::SessionId& session,
                                                                        const std::function<bool(StoredEntry&)>& visit);
  // The conversation after turn `after_turn`, plus every compaction and skill load or unload.
  [[nodiscard]] std::expected<std::vector<StoredEntry>, StoreError> list_conversation_after(
      const common::SessionId& session, std::int64_t after_turn);
  [[nodiscard]] std::expected<std::vector<StoredEntry>, StoreError> list_skill_events(const common::SessionId& session);

  [[nodiscard]] std::expected<std::vector<EntryObject>, StoreError> objects_of(const common::EntryId& id);
  [[nodiscard]] std::expected<std::vector<StoredEntry>, StoreError> attach_objects(std::vector<StoredEntry> entries);
  // The entry's data, from its payload object when it has one.
  [[nodiscard]] static std::expected<std::string, StoreError> load_entry_data(const StoredEntry& entry,
                                                                              const objects::ObjectStore& objects);

  [[nodiscard]] std::expected<std::int64_t, StoreError> next_turn_seq(const common::SessionId& session);
  // Copies the entries of turns up to `keep` into `to`, keeping their numbers and objects.
  [[nodiscard]] std::expected<std::int64_t, StoreError> fork_copy(const common::SessionId& from, std::int64_t keep,
                                                                  const common::SessionId& to);
  [[nodiscard]] std::expected<std::int64_t, StoreError> truncate_after(const common::SessionId& session,
                                                                       std::int64_t keep);
  [[nodiscard]] std::expected<std::unordered_map<common::SessionId, SessionStats>, StoreError> workspace_session_stats(
      const common::WorkspaceId& workspace);

  // Whether `quote` is an exact quote of the user's text (user and steering entries) in that turn.
  [[nodiscard]] std::expected<bool, StoreError> user_text_contains(const common::SessionId& session,
                                                                   const common::TurnId& turn, std::string_view quote,
                                                                   const objects::ObjectStore& objects);
  // Interaction requests of the turn without a response.
  [[nodiscard]] std::expected<std::vector<OpenInteraction>, StoreError> open_interactions(
      const common::SessionId& session, const common::TurnId& turn);
  // Requests without a response in their own session, across all sessions; entries carry no references.
  [[nodiscard]] std::expected<std::vector<OpenInteraction>, StoreError> all_open_interactions();

  [[nodiscard]] std::expected<bool, StoreError> is_object_referenced(const objects::ObjectId& id);
  [[nodiscard]] std::expected<std::vector<objects::ObjectId>, StoreError> referenced_objects();

 private:
  // `full_data` is what the search index reads: the data before it moved to a payload.
  [[nodiscard]] std::expected<StoredEntry, StoreError> insert_indexed(const NewEntry& entry,
                                                                      std::string_view full_data);

  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
