// control and turn_state: commands on running turns, waiting submissions and a session's history.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vantro/agent/manual_compaction.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/overloaded.hpp"
#include "prepared.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/engine/loop_wiring.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/permissions/hook_config.hpp"
#include "vantro/permissions/hook_runner.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/permissions/interactions.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/lock.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {

namespace {

using telemetry::Level;
using Done = std::expected<void, EngineError>;

template <class Id>
std::expected<Id, EngineError> parse_id(std::string_view text, std::string_view what) {
  auto id = Id::from_str(text);
  if (!id)
    return std::unexpected(EngineError::invalid_argument(fmt::format("{} id 无效：{}", what, id.error().message())));
  return *id;
}

// Only a denial or a cancel answers a question nobody could read.
bool is_refusal(const transcript::InteractionDecision& decision) {
  return std::holds_alternative<transcript::interaction_decision::Deny>(decision) ||
         std::holds_alternative<transcript::interaction_decision::Cancelled>(decision);
}

codec::Timestamp rfc3339(std::chrono::system_clock::time_point t) {
  return codec::Timestamp::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

EngineError store_error(store::StoreError error) { return EngineError::store(std::move(error)); }

constexpr std::string_view kUnreadableQuestion = "这个问题存下的内容读不出来（{}），只能拒绝或取消";

}  // namespace

std::expected<void, EngineError> Dispatcher::control_checked(const api::Command& command) {
  namespace c = api::command;
  const state::StateDb& db = services_->store;
  return std::visit(
      common::Overloaded{
          [&](const c::CancelTurn& cmd) -> Done {
            auto turn = parse_id<common::TurnId>(cmd.turn_id, "turn");
            if (!turn) return std::unexpected(std::move(turn.error()));
            if (auto running = registry_.snapshot(*turn); running && !running->ended_at) {
              running->cancel.request_stop();
            } else {
              telemetry::log(Level::debug, kEngineLogTarget, "取消一个已经不在的 turn，忽略",
                             {{"turn_id", cmd.turn_id}});
            }
            return {};
          },
          [&](const c::CompactContext& cmd) -> Done {
            auto session = parse_id<common::SessionId>(cmd.session_id, "session");
            if (!session) return std::unexpected(std::move(session.error()));
            return compact(*session);
          },
          [&](const c::AnswerInteraction& cmd) -> Done {
            // The question belongs to one of the sessions whose turn waits.
            for (const auto& session : registry_.running_sessions()) {
              if (!std::ranges::count(interactions_->pending(session), cmd.interaction_id)) continue;
              if (auto refused = answer_refusal(session, cmd.interaction_id, cmd.decision))
                return std::unexpected(EngineError::invalid_argument(*refused));
              auto answered = interactions_->answer(session, cmd.interaction_id, cmd.decision);
              if (answered) return {};
              if (answered.error().kind == permissions::InteractionError::Kind::NotFound)
                return std::unexpected(EngineError::not_found(answered.error().text));
              return std::unexpected(EngineError::invalid_argument(answered.error().message()));
            }
            return std::unexpected(EngineError::not_found("interaction " + cmd.interaction_id));
          },
          [&](const c::RetargetSubmission& cmd) -> Done {
            auto id = parse_id<common::SubmissionId>(cmd.submission_id, "submission");
            if (!id) return std::unexpected(std::move(id.error()));
            auto row = db.with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).get(*id); });
            if (!row) return std::unexpected(store_error(std::move(row.error())));
            const auto delivery =
                cmd.delivery == api::Delivery::steer ? store::Delivery::steer : store::Delivery::queue;
            auto changed = db.with(
                [&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).set_delivery(*id, delivery); });
            if (!changed) return std::unexpected(store_error(std::move(changed.error())));
            if (!*changed) return std::unexpected(EngineError::not_found("submission " + cmd.submission_id));
            publish(row->session_id, std::nullopt, StateNoticeKind::mailbox_changed);
            return {};
          },
          [&](const c::CancelSubmission& cmd) -> Done {
            auto id = parse_id<common::SubmissionId>(cmd.submission_id, "submission");
            if (!id) return std::unexpected(std::move(id.error()));
            auto row = db.with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).get(*id); });
            if (!row) return std::unexpected(store_error(std::move(row.error())));
            auto removed =
                db.with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).remove(*id); });
            if (!removed) return std::unexpected(store_error(std::move(removed.error())));
            if (!*removed) return std::unexpected(EngineError::not_found("submission " + cmd.submission_id));
            publish(row->session_id, std::nullopt, StateNoticeKind::mailbox_changed);
            return {};
          },
          [&](const c::Rewind& cmd) -> Done {
            auto session = parse_id<common::SessionId>(cmd.session_id, "session");
            if (!session) return std::unexpected(std::move(session.error()));
            auto cut = rewind(*session, cmd.keep_through_turn);
            if (cut) publish(*session, std::nullopt, StateNoticeKind::turn_state_changed);
            // What was submitted while the cut held the lock found the session busy and waits for this, even
            // when the cut failed and kept it.
            if (auto next = deliver_pending_mailbox(*session); !next)
              telemetry::log(Level::warn, kEngineLogTarget,
                             "rewind ended with pending mailbox input, but the next turn could not start: " +
                                 next.error().message(),
                             {{"session_ref", session->to_string()}});
            return cut;
          },
          [&](const c::Fork& cmd) -> Done {
            auto session = parse_id<common::SessionId>(cmd.session_id, "session");
            if (!session) return std::unexpected(std::move(session.error()));
            auto forked = fork(*session, cmd.keep_through_turn);
            if (!forked) return std::unexpected(std::move(forked.error()));
            publish(*forked, std::nullopt, StateNoticeKind::turn_state_changed);
            return {};
          },
      },
      static_cast<const api::Command::variant&>(command));
}

// The lock is held across the cut, so that no turn can start in between and lose its input.
std::expected<void, EngineError> Dispatcher::rewind(const common::SessionId& session, std::uint32_t keep) {
  auto lock = locks_->acquire(session, common::TurnId::generate(), std::stop_source{});
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto cut = services_->store.session_rewind(session, keep); !cut)
    return std::unexpected(store_error(std::move(cut.error())));
  return {};
}

// The copy and the check that no turn writes into the source happen in one hold of the store, so the
// fork never holds half a turn. The fork works in the workspace's own folder.
std::expected<common::SessionId, EngineError> Dispatcher::fork(const common::SessionId& source, std::uint32_t keep) {
  return services_->store.with([&](auto& conn, auto& clock) -> std::expected<common::SessionId, EngineError> {
    auto fail = [](store::StoreError e) { return std::unexpected(store_error(std::move(e))); };
    auto tx = store::sqlite::Transaction::begin(conn, store::sqlite::Transaction::Kind::immediate);
    if (!tx) return fail(store::StoreError::sqlite(std::move(tx.error())));
    auto held = store::LockStore(conn, clock).get(source);
    if (!held) return fail(std::move(held.error()));
    if (*held) return std::unexpected(EngineError::session_busy(source.to_string()));
    store::SessionStore sessions(conn, clock);
    auto row = sessions.get(source);
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(store::StoreError::no_such_session(source));
    // The working folder stays behind: it is the source's worktree, and two sessions under their own locks
    // in one checkout would write over each other, and either leaving it would delete it under the other.
    auto created = sessions.create(store::NewSession{.workspace_id = (*row)->workspace_id,
                                                     .kind = (*row)->kind,
                                                     .agent = (*row)->agent,
                                                     .model_ref = (*row)->model_ref});
    if (!created) return fail(std::move(created.error()));
    if (auto copied = store::EntryStore(conn, clock).fork_copy(source, keep, created->session_id); !copied)
      return fail(std::move(copied.error()));
    if ((*row)->title) {
      auto titled = sessions.set_title(created->session_id, *(*row)->title + "（分叉）", store::TitleSource::user);
      if (!titled) return fail(std::move(titled.error()));
    }
    if (auto committed = tx->commit(); !committed) return fail(store::StoreError::sqlite(std::move(committed.error())));
    return created->session_id;
  });
}

std::expected<void, EngineError> Dispatcher::compact(const common::SessionId& session) {
  auto row = services_->store.session_get(session);
  if (!row) return std::unexpected(store_error(std::move(row.error())));
  auto root = workspaces_->registered_root(row->workspace_id);
  if (!root) return std::unexpected(std::move(root.error()));
  auto prepared = std::make_shared<Prepared>();
  prepared->session = *row;
  prepared->turn_id = common::TurnId::generate();
  auto guard = locks_->acquire(session, prepared->turn_id, prepared->cancel);
  if (!guard) return std::unexpected(std::move(guard.error()));
  prepared->lock.emplace(std::move(*guard));
  auto main = router_->select_model(common::Purpose{}, row->model_ref);
  if (!main) return std::unexpected(std::move(main.error()));
  prepared->options.model = main->model;
  prepared->options.provider = main->client;
  if (auto compaction = router_->select_model(common::Purpose{common::Purpose::Kind::Compaction, {}}, row->model_ref))
    prepared->options.compaction = agent::CompactionModel{compaction->model, compaction->client};
  const std::filesystem::path cwd = row->exec_cwd ? std::filesystem::path(*row->exec_cwd) : *root;
  auto run = std::make_shared<agent::AgentRun>(
      agent::AgentRun::make(turn_services(*prepared->lock), session, cwd, event_sink()));
  if (options_.config_dir) {
    auto loaded = permissions::load_hooks(*options_.config_dir / "hooks.yaml", *root);
    if (!loaded) telemetry::log(Level::warn, kEngineLogTarget, "手动压缩未能加载 hooks：" + loaded.error().message());
    else if (!(*loaded)->is_empty())
      run->hooks = std::make_shared<LoopHooks>(
          std::make_shared<permissions::HookSetRunner>(*loaded, permissions::HookShell{}, services_->processes));
  }
  prepared->run = std::move(run);
  registry_.register_turn(RunningTurn{
      prepared->turn_id, session, prepared->cancel, std::chrono::system_clock::now(), std::nullopt, std::nullopt, {}});
  publish(session, prepared->turn_id, StateNoticeKind::turn_state_changed);
  spawn_turn(prepared->turn_id, [this, prepared] {
    auto outcome = agent::run_manual_compaction(prepared->run, std::move(prepared->options), prepared->turn_id,
                                                prepared->cancel.get_token());
    prepared->lock.reset();
    if (outcome) {
      registry_.finish_turn(prepared->turn_id, outcome->status, outcome->stats);
    } else {
      telemetry::log(Level::error, kEngineLogTarget, "手动压缩失败：" + outcome.error().message());
      registry_.finish_turn(prepared->turn_id, agent::turn_status::Failed{}, {});
    }
    const common::SessionId id = prepared->session.session_id;
    publish(id, prepared->turn_id, StateNoticeKind::turn_state_changed);
    if (auto next = deliver_pending_mailbox(id); !next)
      telemetry::log(Level::warn, kEngineLogTarget, "手动压缩结束后无法启动排队消息：" + next.error().message(),
                     {{"session_ref", id.to_string()}});
  });
  return {};
}

namespace {

// A waiting question the store's open list does not name, its data moved to a payload object: its request
// entry with the payload's data, found by the id in it; none when no stored request reads as it.
std::expected<std::optional<store::OpenInteraction>, store::StoreError> waiting_elsewhere(
    store::EntryStore& entries, const objects::ObjectStore* objects, const permissions::WaitingInteraction& waiting) {
  if (objects == nullptr) return std::nullopt;
  const auto& place = waiting.stored_in;
  auto requests = entries.list_by_kind(place.session_id, store::EntryKind::InteractionRequest);
  if (!requests) return std::unexpected(std::move(requests.error()));
  auto with_objects = entries.attach_objects(std::move(*requests));
  if (!with_objects) return std::unexpected(std::move(with_objects.error()));
  for (auto& entry : *with_objects) {
    if (entry.turn_id != place.turn_id) continue;
    auto data = store::EntryStore::load_entry_data(entry, *objects);
    if (!data) continue;
    auto read = codec::parse_json(*data);
    const codec::JsonDocument* id = read && read->is_object() ? read->find("interaction_id") : nullptr;
    if (!id || !id->is_string() || id->as_string() != waiting.interaction_id) continue;
    entry.data = std::move(*data);
    return store::OpenInteraction{std::move(entry), waiting.interaction_id};
  }
  return std::nullopt;
}

// The questions the turn waits for: those of its own entries, then each further one that waits in it (a
// foreground sub-agent's, stored in its own session, or one the open list could not read).
std::expected<std::vector<store::OpenInteraction>, store::StoreError> open_questions(
    const state::StateDb& db, const objects::ObjectStore* objects, const permissions::InteractionRegistry& registry,
    const RunningTurn& turn) {
  return db.with([&](auto& conn, auto& clock) -> std::expected<std::vector<store::OpenInteraction>, store::StoreError> {
    store::EntryStore entries(conn, clock);
    auto open = entries.open_interactions(turn.session_id, turn.turn_id);
    if (!open) return open;
    for (const auto& waiting : registry.waiting(turn.session_id)) {
      if (waiting.turn_id != turn.turn_id) continue;
      const auto& place = waiting.stored_in;
      auto listed = entries.open_interactions(place.session_id, place.turn_id);
      if (!listed) return std::unexpected(std::move(listed.error()));
      auto found = std::ranges::find(*listed, waiting.interaction_id, &store::OpenInteraction::interaction_id);
      const bool own = place.session_id == turn.session_id && place.turn_id == turn.turn_id;
      if (found != listed->end()) {
        if (!own) open->push_back(std::move(*found));
        continue;
      }
      auto elsewhere = waiting_elsewhere(entries, objects, waiting);
      if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
      if (*elsewhere) {
        open->push_back(std::move(**elsewhere));
      } else if (waiting.announced) {
        // Stored, and unreadable: shown as such. One not stored yet is shown once it is.
        store::StoredEntry stand_in;
        stand_in.created_at = clock.now();
        open->push_back(store::OpenInteraction{std::move(stand_in), waiting.interaction_id});
      }
    }
    return open;
  });
}

// The question's body as stored, or why it does not read.
std::expected<transcript::InteractionBody, std::string> stored_body(const store::OpenInteraction& request) {
  auto data = codec::parse_json(request.entry.data);
  if (!data) return std::unexpected(data.error().message());
  const codec::JsonDocument* body = data->is_object() ? data->find("body") : nullptr;
  if (!body) return std::unexpected(std::string("no body"));
  auto read = transcript::InteractionBody::deserialize(*body);
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

// The question the turn waits for; one whose stored body does not read is shown as such, to be denied or
// cancelled, so the turn never waits with nothing to answer.
std::optional<api::PendingInteraction> first_question(const std::vector<store::OpenInteraction>& open) {
  if (open.empty()) return std::nullopt;
  const auto& request = open.front();
  auto body = stored_body(request);
  if (!body)
    body = transcript::InteractionBody{transcript::interaction_body::Permission{
        .tool = "", .args_preview = "", .reason = fmt::format(kUnreadableQuestion, body.error())}};
  return api::PendingInteraction{request.interaction_id, std::move(*body),
                                 codec::Timestamp::from_sys(request.entry.created_at)};
}

}  // namespace

namespace {

// A grant for a scope the question did not offer (a page answering "global" to a question that offered
// this call once) is refused: the offer is what the policy allowed to be remembered.
std::optional<std::string> unoffered_scope(const transcript::InteractionBody& body,
                                           const transcript::InteractionDecision& decision) {
  const auto* allow = std::get_if<transcript::interaction_decision::Allow>(&decision);
  if (allow == nullptr) return std::nullopt;
  const std::vector<transcript::GrantScope>* offered = nullptr;
  if (const auto* permission = std::get_if<transcript::interaction_body::Permission>(&body))
    offered = &permission->offered_scopes;
  else if (const auto* env = std::get_if<transcript::interaction_body::EnvPassthrough>(&body))
    offered = &env->offered_scopes;
  if (offered == nullptr || std::ranges::find(*offered, allow->scope) != offered->end()) return std::nullopt;
  constexpr std::array<std::string_view, 5> kScopes{"once", "turn", "session", "workspace", "global"};
  return fmt::format("这个问题没有提供 {} 范围的授权", kScopes.at(static_cast<std::size_t>(allow->scope)));
}

}  // namespace

std::optional<std::string> Dispatcher::answer_refusal(const common::SessionId& session,
                                                      const std::string& interaction_id,
                                                      const transcript::InteractionDecision& decision) {
  auto turn = registry_.running_turn_of(session);
  if (!turn) return std::nullopt;
  auto open = open_questions(services_->store, services_->objects.get(), *interactions_, *turn);
  if (!open) return std::nullopt;
  for (const auto& question : *open) {
    if (question.interaction_id != interaction_id) continue;
    auto body = stored_body(question);
    if (!body)
      return is_refusal(decision) ? std::nullopt : std::optional(fmt::format(kUnreadableQuestion, body.error()));
    return unoffered_scope(*body, decision);
  }
  return std::nullopt;
}

std::expected<api::TurnState, EngineError> Dispatcher::turn_state_checked(const common::TurnId& turn_id) {
  auto turn = registry_.snapshot(turn_id);
  if (!turn) return std::unexpected(EngineError::not_found("turn " + turn_id.to_string()));
  auto open = open_questions(services_->store, services_->objects.get(), *interactions_, *turn);
  if (!open) return std::unexpected(EngineError::not_found("turn " + turn_id.to_string()));
  api::TurnState state;
  state.turn_id = turn_id;
  state.session_id = turn->session_id;
  state.started_at = rfc3339(turn->started_at);
  if (turn->ended_at) state.ended_at = rfc3339(*turn->ended_at);
  state.status = turn->status;
  state.stats = turn->stats;
  state.pending_interaction = first_question(*open);
  state.phase = turn->ended_at              ? api::TurnPhase::ended
                : state.pending_interaction ? api::TurnPhase::awaiting_input
                                            : api::TurnPhase::running;
  return state;
}

Reply<void> Dispatcher::control(const api::Command& command) {
  if (auto done = control_checked(command); !done) return std::unexpected(api_error_from(std::move(done.error())));
  return {};
}

Reply<api::TurnState> Dispatcher::turn_state(const common::TurnId& turn_id) {
  auto state = turn_state_checked(turn_id);
  if (!state) return std::unexpected(api_error_from(std::move(state.error())));
  return std::move(*state);
}

}  // namespace vantro::engine
