// Injecting steer submissions from the mailbox into a running turn.
#include "vantro/agent/steering.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "vantro/agent/new_entry.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/agent/loop_store.hpp"
#include "vantro/agent/skill_refs.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::agent {

namespace {

void warn(std::string_view text) { telemetry::log(telemetry::Level::warn, kLogTarget, std::string(text)); }

steering_content::TaskUpdate content_of(const transcript::TaskUpdatePart& u) {
  return steering_content::TaskUpdate{u.task_id, u.state,   u.summary, u.child_session_id, u.command,
                                      u.cwd,     u.preview, u.agent,   u.source,           u.job_title};
}

std::expected<store::NewEntry, LoopError> steering_entry(const AgentRun& run, const common::TurnId& turn,
                                                         std::int64_t turn_seq, const agent::SteeringItem& item) {
  if (const auto* update = std::get_if<transcript::TaskUpdatePart>(&item)) {
    transcript::EntryDraft draft{run.session_id,      turn, turn_seq, transcript::EntryKind::TaskUpdate,
                                 update->serialize(), {}};
    return new_entry_from(draft);
  }
  const transcript::MessagePart& part = std::get<transcript::MessagePart>(item);
  if (const auto* load = std::get_if<transcript::message_part::SkillLoad>(&part)) {
    auto draft = transcript::skill_load_entry(run.session_id, turn, turn_seq, load->name, load->revision,
                                              load->body_object, load->path, load->loaded_by, load->unsupported);
    if (!draft) return std::unexpected(LoopError(std::move(draft.error())));
    return new_entry_from(*draft);
  }
  auto draft = transcript::input_part_to_stored_json(
      run.session_id, turn, turn_seq, transcript::InputSource{transcript::InputSource::Kind::Steering}, part);
  if (!draft) return std::unexpected(LoopError(std::move(draft.error())));
  return new_entry_from(*draft);
}

// A skill reference as the user typed it; none for any other part.
std::optional<std::string> typed_reference(const transcript::MessagePart& part) {
  if (const auto* skill = std::get_if<transcript::message_part::Skill>(&part))
    return "/" + skill->name + (skill->args ? " " + *skill->args : std::string());
  if (const auto* unload = std::get_if<transcript::message_part::SkillUnload>(&part)) return "/unload " + unload->name;
  return std::nullopt;
}

struct ResolvedItems {
  std::vector<agent::SteeringItem> items;
  std::vector<std::string> unresolved;  // why a skill reference went in as its text
};

// The items with every skill reference resolved; the pass's skill state is read afresh, so the loads of
// an earlier submission count. A reference that cannot be resolved now never will be: it goes in as the
// text the user typed, so neither the row nor the user's words are lost.
std::expected<ResolvedItems, LoopError> resolve_items(const AgentRun& run, std::vector<agent::SteeringItem> items) {
  auto state = load_skill_state(run);
  if (!state) return std::unexpected(std::move(state.error()));
  ResolvedItems resolved;
  for (SteeringItem& item : items) {
    if (std::holds_alternative<transcript::TaskUpdatePart>(item)) {
      resolved.items.push_back(std::move(item));
      continue;
    }
    auto& part = std::get<transcript::MessagePart>(item);
    const std::optional<std::string> typed = typed_reference(part);
    auto parts = resolve_skill_refs(std::move(part), *state);
    if (!parts && typed && parts.error().get<LoopError::InvalidState>()) {
      resolved.unresolved.push_back(parts.error().message());
      resolved.items.emplace_back(transcript::MessagePart{transcript::message_part::Text{*typed}});
      continue;
    }
    if (!parts) return std::unexpected(std::move(parts.error()));
    for (transcript::MessagePart& p : *parts) resolved.items.emplace_back(std::move(p));
  }
  return resolved;
}

std::expected<bool, store::StoreError> delete_submission(const AgentRun& run, const common::SubmissionId& id) {
  return run.services->store.with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).remove(id); });
}

// A steer row that does not read waits on as a queued one: deleting it would lose the user's words, and as a
// steer row every round would look at it again. The turn says why it was not taken.
std::expected<void, LoopError> park_unreadable(const AgentRun& run, const TurnContext& context,
                                               const store::MailboxRow& row, const std::string& reason) {
  auto parked = run.services->store.with([&](auto& conn, auto& clock) {
    return store::MailboxStore(conn, clock).set_delivery(row.submission_id, store::Delivery::queue);
  });
  if (!parked) return std::unexpected(LoopError(std::move(parked.error())));
  context.record_notice(NoticeLevel::Warn, "submission_unreadable",
                        unreadable_submission_text(row.submission_id, reason));
  return {};
}

}  // namespace

std::optional<agent::SteeringItem> admit_mailbox_part(transcript::MessagePart part) {
  return std::visit(common::Overloaded{
                        [&](transcript::message_part::Text& text) -> std::optional<SteeringItem> {
                          if (common::is_unicode_blank(text.text)) return std::nullopt;
                          return SteeringItem{std::move(part)};
                        },
                        [](transcript::message_part::SkillLoad&) -> std::optional<SteeringItem> {
                          warn("client-supplied internal skill state reached the mailbox; skipped");
                          return std::nullopt;
                        },
                        [](transcript::message_part::SkillInvocation&) -> std::optional<SteeringItem> {
                          warn("client-supplied internal skill state reached the mailbox; skipped");
                          return std::nullopt;
                        },
                        [](transcript::message_part::Attachment&) -> std::optional<SteeringItem> {
                          warn("unmaterialized attachment reached the mailbox; skipped");
                          return std::nullopt;
                        },
                        [](transcript::message_part::TaskUpdate& update) -> std::optional<SteeringItem> {
                          return SteeringItem{std::move(update.update)};
                        },
                        [&](auto&) -> std::optional<SteeringItem> { return SteeringItem{std::move(part)}; },
                    },
                    part);
}

std::expected<std::vector<agent::SteeringItem>, std::string> read_submission_parts(std::string_view parts_json) {
  auto value = codec::parse_json(parts_json);
  if (!value) return std::unexpected(value.error().message());
  if (!value->is_array()) return std::unexpected(std::string("the stored parts are not a list"));
  std::vector<transcript::MessagePart> parts;
  for (const codec::JsonDocument& element : value->as_array()) {
    auto part = transcript::MessagePart::deserialize(element);
    if (!part) return std::unexpected(part.error().message());
    parts.push_back(std::move(*part));
  }
  std::vector<agent::SteeringItem> items;
  for (transcript::MessagePart& part : parts)
    if (auto item = admit_mailbox_part(std::move(part))) items.push_back(std::move(*item));
  return items;
}

std::vector<agent::SteeringItem> submission_parts(std::string_view parts_json) {
  auto items = read_submission_parts(parts_json);
  if (items) return std::move(*items);
  warn("unreadable submission parts; skipped: " + items.error());
  return {};
}

std::string unreadable_submission_text(const common::SubmissionId& submission, std::string_view reason) {
  return fmt::format("a waiting message ({}) cannot be read and was not sent: {}", submission.to_string(), reason);
}

std::optional<SteeringContent> steering_text(const std::vector<agent::SteeringItem>& items) {
  std::optional<steering_content::TaskUpdate> update;
  std::vector<std::string> pieces;
  for (const agent::SteeringItem& item : items) {
    if (const auto* u = std::get_if<transcript::TaskUpdatePart>(&item)) {
      update = content_of(*u);
      continue;
    }
    std::visit(common::Overloaded{
                   [&](const transcript::message_part::Text& t) { pieces.push_back(t.text); },
                   [&](const transcript::message_part::Skill& s) {
                     pieces.push_back("/" + s.name + (s.args ? " " + *s.args : std::string()));
                   },
                   [&](const transcript::message_part::SkillUnload& s) { pieces.push_back("/unload " + s.name); },
                   [&](const transcript::message_part::File& f) { pieces.push_back("@" + f.path); },
                   [](const auto&) {},
               },
               std::get<transcript::MessagePart>(item));
  }
  if (update) return SteeringContent{std::move(*update)};
  if (pieces.empty()) return std::nullopt;
  return SteeringContent{steering_content::User{fmt::format("{}", fmt::join(pieces, " "))}};
}

std::expected<common::EntryId, LoopError> store_steering_entries(const AgentRun& run,
                                                                 const common::SubmissionId& submission,
                                                                 const common::TurnId& turn, std::int64_t turn_seq,
                                                                 const std::vector<agent::SteeringItem>& items) {
  std::vector<store::NewEntry> entries;
  for (const agent::SteeringItem& item : items) {
    auto entry = steering_entry(run, turn, turn_seq, item);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  if (entries.empty()) return std::unexpected(LoopError::invalid_state("a steering submission needs an item"));
  const store::NewEntry first = entries.front();
  entries.erase(entries.begin());
  auto stored = run.services->store.with(
      [&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).consume(submission, first, entries); });
  if (!stored) return std::unexpected(LoopError(std::move(stored.error())));
  return stored->entry_id;
}

std::expected<std::vector<common::SubmissionId>, LoopError> inject_mailbox(const AgentRun& run,
                                                                           const TurnContext& context,
                                                                           const common::TurnId& turn,
                                                                           std::int64_t turn_seq,
                                                                           std::vector<store::MailboxRow>* taken) {
  auto rows = pending_submissions(run.services->store, run.session_id);
  if (!rows) return std::unexpected(LoopError(std::move(rows.error())));
  std::vector<common::SubmissionId> injected;
  for (const store::MailboxRow& row : *rows) {
    if (row.delivery != store::Delivery::steer) continue;
    auto parts = read_submission_parts(row.parts);
    if (!parts) {
      if (auto parked = park_unreadable(run, context, row, parts.error()); !parked)
        return std::unexpected(parked.error());
      continue;
    }
    auto resolved = resolve_items(run, std::move(*parts));
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    for (const std::string& why : resolved->unresolved)
      context.record_notice(NoticeLevel::Warn, "skill_load_failed",
                            "could not load the skill named in a message sent during the turn: " + why);
    const std::vector<agent::SteeringItem>& items = resolved->items;
    if (items.empty()) {
      if (auto removed = delete_submission(run, row.submission_id); !removed)
        return std::unexpected(LoopError(std::move(removed.error())));
      continue;
    }
    std::optional<SteeringContent> content = steering_text(items);
    auto first = store_steering_entries(run, row.submission_id, turn, turn_seq, items);
    if (!first) return std::unexpected(std::move(first.error()));
    context.emit(payload::SteeringInjected{first->to_string(), row.submission_id.to_string(), std::move(content)});
    injected.push_back(row.submission_id);
    if (taken) taken->push_back(row);
  }
  if (!injected.empty()) {
    std::vector<std::string> ids;
    for (const auto& id : injected) ids.push_back(id.to_string());
    context.emit(payload::MailboxConsumed{std::move(ids), MailboxVia::Steer});
  }
  return injected;
}

bool has_pending_steer(const AgentRun& run) {
  auto rows = pending_submissions(run.services->store, run.session_id);
  if (!rows) return false;
  return std::ranges::any_of(*rows,
                             [](const store::MailboxRow& row) { return row.delivery == store::Delivery::steer; });
}

}  // namespace vantro::agent
