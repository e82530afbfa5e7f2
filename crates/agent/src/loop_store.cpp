// The loop's reads of a session's state under the store lock.
#include "vantro/agent/loop_store.hpp"

#include <fmt/format.h>

#include "vantro/codec/parse.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/agent/run.hpp"
#include "vantro/store/session.hpp"
#include "vantro/transcript/stored_entry.hpp"

namespace vantro::agent {

namespace {

template <class T>
std::expected<T, LoopError> loop_result(std::expected<T, store::StoreError> r) {
  if (!r) return std::unexpected(LoopError(std::move(r.error())));
  return std::move(*r);
}

// Replays one skill entry's part into the state.
std::expected<void, LoopError> replay_skill_entry(const store::StoredEntry& entry, const codec::JsonDocument& data,
                                                  SkillState& state) {
  const std::string id = entry.entry_id.to_string();
  auto part = transcript::MessagePart::deserialize(data);
  if (!part) {
    return std::unexpected(LoopError::context_corrupt(
        fmt::format("skill state entry {} has unreadable data: {}", id, part.error().message())));
  }
  if (const auto* load = std::get_if<transcript::message_part::SkillLoad>(&*part)) {
    state.insert_or_assign(load->name, LoadedSkillState{load->revision, load->path});
    return {};
  }
  if (const auto* unload = std::get_if<transcript::message_part::SkillUnload>(&*part)) {
    if (auto it = state.find(unload->name); it != state.end()) state.erase(it);
    return {};
  }
  return std::unexpected(
      LoopError::context_corrupt(fmt::format("skill state entry {} does not contain skill state data", id)));
}

}  // namespace

std::expected<codec::JsonDocument, LoopError> entry_data(const store::StoredEntry& entry,
                                                         const objects::ObjectStore& objects) {
  auto text = store::EntryStore::load_entry_data(entry, objects);
  if (!text) return std::unexpected(LoopError(std::move(text.error())));
  auto parsed = codec::parse_json(*text);
  if (!parsed) return std::unexpected(LoopError(store::StoreError::json(std::move(parsed.error()))));
  return std::move(*parsed);
}

std::expected<std::int64_t, store::StoreError> max_turn_seq_locked(const state::StateDb& db,
                                                                   const common::SessionId& session) {
  auto next = db.with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).next_turn_seq(session); });
  if (!next) return std::unexpected(std::move(next.error()));
  return *next - 1;
}

std::expected<store::SessionRow, store::StoreError> session_row_locked(const state::StateDb& db,
                                                                       const common::SessionId& session) {
  return db.session_get(session);
}

std::expected<std::vector<std::string>, LoopError> loaded_tool_names_locked(const state::StateDb& db,
                                                                            const objects::ObjectStore& objects,
                                                                            const common::SessionId& session) {
  return db.with([&](auto& conn, auto& clock) -> std::expected<std::vector<std::string>, LoopError> {
    auto entries = loop_result(store::EntryStore(conn, clock).list_by_kind(session, transcript::EntryKind::ToolLoad));
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<std::string> names;
    for (const store::StoredEntry& entry : *entries) {
      auto data = entry_data(entry, objects);
      if (!data) return std::unexpected(std::move(data.error()));
      if (auto read = transcript::read_tool_load_names(entry.entry_id.to_string(), *data, names); !read)
        return std::unexpected(LoopError(std::move(read.error())));
    }
    return names;
  });
}

std::expected<SkillState, LoopError> skill_state_locked(const state::StateDb& db, const objects::ObjectStore& objects,
                                                        const common::SessionId& session) {
  return db.with([&](auto& conn, auto& clock) -> std::expected<SkillState, LoopError> {
    auto entries = loop_result(store::EntryStore(conn, clock).list_skill_events(session));
    if (!entries) return std::unexpected(std::move(entries.error()));
    SkillState state;
    for (const store::StoredEntry& entry : *entries) {
      auto data = entry_data(entry, objects);
      if (!data) return std::unexpected(std::move(data.error()));
      if (auto replayed = replay_skill_entry(entry, *data, state); !replayed)
        return std::unexpected(std::move(replayed.error()));
    }
    return state;
  });
}

std::expected<std::vector<store::MailboxRow>, store::StoreError> pending_submissions(const state::StateDb& db,
                                                                                     const common::SessionId& session) {
  return db.with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).list(session); });
}

std::expected<std::filesystem::path, LoopError> session_working_dir(const AgentRun& run) {
  // Read on every tool call: only the one column, not the whole row.
  auto cwd = run.services->store.with(
      [&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).exec_cwd(run.session_id); });
  if (!cwd) return std::unexpected(LoopError(std::move(cwd.error())));
  if (*cwd) return std::filesystem::path(**cwd);
  return run.cwd;
}

std::expected<OpenedObject, LoopError> open_object(const objects::ObjectStore& objects, std::string_view id_text) {
  auto id = objects::ObjectId::from_str(id_text);
  if (!id) return std::unexpected(LoopError(std::move(id.error())));
  auto size = objects.size(*id);
  if (!size) return std::unexpected(LoopError(std::move(size.error())));
  auto reader = objects.open(*id);
  if (!reader) return std::unexpected(LoopError(std::move(reader.error())));
  return OpenedObject{std::move(*reader), *size};
}

}  // namespace vantro::agent
