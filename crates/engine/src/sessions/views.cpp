#include "views.hpp"

#include "transcript/parts.hpp"
#include "transcript/render.hpp"
#include "transcript/turn_ends.hpp"

#include <algorithm>

#include "vantro/codec/parse.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/entry_search.hpp"
#include "vantro/store/lock.hpp"
#include "vantro/store/revision.hpp"
#include "vantro/store/usage.hpp"

namespace vantro::engine::sessions {

namespace {

api::TitleSource title_source_of(store::TitleSource source) {
  switch (source) {
    case store::TitleSource::draft: return api::TitleSource::draft;
    case store::TitleSource::model: return api::TitleSource::model;
    case store::TitleSource::user: break;
  }
  return api::TitleSource::user;
}

std::expected<api::SessionSummary, EngineError> summary_with(const state::StateDb& db, const store::SessionRow& row,
                                                             const std::optional<store::SessionStats>& stats) {
  api::SessionSummary out{
      .session_id = row.session_id,
      .workspace_id = row.workspace_id,
      .agent_paths = row.agent_paths,
      .title = row.title,
      .title_source = std::nullopt,
      .model_ref = row.model_ref,
      .created_at = wire_time(row.created_at),
      .updated_at = wire_time(row.updated_at),
      .last_message_at = std::nullopt,
      .turn_count = 0,
      .live_turn_id = std::nullopt,
      .archived_at = std::nullopt,
  };
  if (row.title_source) out.title_source = title_source_of(*row.title_source);
  if (row.archived_at) out.archived_at = wire_time(*row.archived_at);
  if (stats) {
    out.last_message_at = wire_time(stats->last_at);
    out.turn_count = static_cast<std::uint32_t>(stats->turns);
  }
  auto lock = from_store(db.session_lock_get(row.session_id));
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (*lock) out.live_turn_id = (*lock)->turn_id;
  return out;
}

}  // namespace

codec::Timestamp wire_time(store::Timestamp t) { return codec::Timestamp::from_sys(t); }

std::expected<store::SessionRow, EngineError> session_or_not_found(const state::StateDb& db,
                                                                   const common::SessionId& id) {
  auto row = from_store(db.session_find(id));
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(EngineError::not_found(std::string("session ") + id.to_string()));
  return std::move(**row);
}

std::expected<api::SessionSummary, EngineError> session_summary(const state::StateDb& db,
                                                                const store::SessionRow& row) {
  auto stats = from_store(
      db.with([&](auto& conn, auto& clock) { return store::EntrySearch(conn, clock).session_stats(row.session_id); }));
  if (!stats) return std::unexpected(std::move(stats.error()));
  return summary_with(db, row, *stats);
}

std::expected<api::SessionSummary, EngineError> session_summary(const state::StateDb& db, const store::SessionRow& row,
                                                                const std::optional<store::SessionStats>& stats) {
  return summary_with(db, row, stats);
}

std::expected<api::TranscriptPage, EngineError> transcript_page(
    const state::StateDb& db, const objects::ObjectStore& objects, const common::SessionId& session,
    std::optional<std::uint32_t> after_turn_seq, std::optional<std::uint32_t> offset,
    std::optional<std::uint32_t> limit, const std::optional<common::TurnId>& running) {
  std::optional<std::int64_t> after;
  if (after_turn_seq) after = *after_turn_seq;
  auto window = from_store(db.with([&](auto& conn, auto& clock) {
    return store::EntrySearch(conn, clock).turn_window(session, after, offset, limit);
  }));
  if (!window) return std::unexpected(std::move(window.error()));
  api::TranscriptPage page;
  page.total = window->total;
  page.items.reserve(window->entries.size());
  // A row whose payload cannot be loaded or parsed is left out, like any row that cannot be shown.
  auto load = [&](const store::StoredEntry& e) -> std::optional<codec::JsonDocument> {
    auto data = store::EntryStore::load_entry_data(e, objects);
    if (!data) return std::nullopt;
    auto body = codec::parse_json(*data);
    if (!body) return std::nullopt;
    return std::move(*body);
  };
  for (const auto& e : window->entries)
    if (auto entry = transcript_view::render_entry(load, e)) page.items.push_back(std::move(*entry));
  if (page.items.empty()) return page;
  auto tokens =
      from_store(db.with([&](auto& conn, auto& clock) { return store::UsageStore(conn, clock).turn_tokens(session); }));
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  transcript_view::TurnEndFacts facts{.running = running, .tokens = &*tokens, .settled = {}};
  facts.settled = [&](const common::TurnId& turn) -> std::optional<bool> {
    // A failed read leaves the end to what the rows say.
    auto rows = db.with([&](auto& conn, auto& clock) { return store::RevisionStore(conn, clock).list_turn(turn); });
    if (!rows || rows->empty()) return std::nullopt;
    return std::ranges::any_of(*rows, [](const auto& r) { return r.kind == store::RevisionKind::turn_end; });
  };
  page.items = transcript_view::with_turn_ends(std::move(page.items), facts);
  return page;
}

std::string parts_text(const std::vector<transcript::MessagePart>& parts) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    const auto* text = std::get_if<transcript::message_part::Text>(&part);
    if (!text) continue;
    if (!first) out.push_back(' ');
    out += text->text;
    first = false;
  }
  return out;
}

api::TranscriptPart pending_part_view(const transcript::MessagePart& part) {
  using namespace transcript::message_part;
  auto slash = [](const std::string& name, const std::optional<std::string>& args) {
    std::string text = std::string("/") + name;
    if (args) text.append(" ").append(*args);
    return api::TranscriptPart(api::transcript_part::Text{std::move(text)});
  };
  if (const auto* text = std::get_if<Text>(&part)) return api::transcript_part::Text{text->text};
  if (const auto* file = std::get_if<File>(&part))
    return api::transcript_part::File{.path = file->path, .display_name = transcript_view::last_component(file->path)};
  if (const auto* att = std::get_if<Attachment>(&part))
    return api::transcript_part::Attachment{
        .object_id = att->object_id, .display_name = att->name, .mime = att->mime_type, .bytes = att->bytes};
  if (const auto* skill = std::get_if<Skill>(&part)) return slash(skill->name, skill->args);
  if (const auto* skill = std::get_if<SkillInvocation>(&part)) return slash(skill->name, skill->args);
  if (const auto* load = std::get_if<SkillLoad>(&part)) return api::transcript_part::Text{"/" + load->name};
  if (const auto* unload = std::get_if<SkillUnload>(&part))
    return api::transcript_part::Text{"/unload " + unload->name};
  const auto& task = std::get<TaskUpdate>(part);
  std::string text = std::string("[background task ") + task.update.task_id + " " + task.update.state + "]";
  if (task.update.summary) text.append(" ").append(*task.update.summary);
  return api::transcript_part::Text{std::move(text)};
}

api::PendingSubmission pending_submission(const store::MailboxRow& row) {
  std::vector<transcript::MessagePart> stored;
  if (auto doc = codec::parse_json(row.parts)) {
    if (doc->is_string()) {
      stored.emplace_back(transcript::message_part::Text{std::string(doc->as_string())});
    } else if (doc->is_array()) {
      for (const auto& item : doc->as_array()) {
        auto part = transcript::MessagePart::deserialize(item);
        if (!part) {
          stored.clear();
          break;
        }
        stored.push_back(std::move(*part));
      }
    }
  }
  api::PendingSubmission out{
      .submission_id = row.submission_id.to_string(),
      .parts = {},
      .origin = api::origin_of(stored),
      .model_ref = row.model_ref,
      .delivery = row.delivery == store::Delivery::steer ? api::Delivery::steer : api::Delivery::queue,
      .queued_at = wire_time(row.created_at),
  };
  out.parts.reserve(stored.size());
  for (const auto& part : stored) out.parts.push_back(pending_part_view(part));
  return out;
}

}  // namespace vantro::engine::sessions
