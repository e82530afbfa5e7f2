// Mailbox delivery and the turn runner: a session's waiting rows become one turn on a thread of the
// dispatcher; its end starts the next turn from what arrived meanwhile.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "vantro/agent/steering.hpp"
#include "vantro/agent/turn.hpp"
#include "vantro/checkpoint/router.hpp"
#include "vantro/common/overloaded.hpp"
#include "prepared.hpp"
#include "startup/thread_reserve.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/engine/loop_wiring.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/permissions/hook_config.hpp"
#include "vantro/permissions/hook_runner.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine {

namespace {

using telemetry::Level;
constexpr std::string_view kDeliveryLogTarget = "vantro::engine";

// The turn's events go to the hub, which keeps them for the session and hands them to its subscribers.
class HubEventSink final : public agent::EventSink {
 public:
  explicit HubEventSink(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  void emit(agent::StreamEvent event) override { hub_->emit(std::move(event)); }

 private:
  std::shared_ptr<Hub> hub_;
};

agent::TurnInputItem input_item(agent::SteeringItem item) {
  return std::visit(common::Overloaded{
                        [](transcript::MessagePart part) -> agent::TurnInputItem {
                          // Plain text goes in as the user's message; every other part as an entry of its own.
                          if (auto* text = std::get_if<transcript::message_part::Text>(&part))
                            return transcript::ContentPart{transcript::TextPart{std::move(text->text)}};
                          return part;
                        },
                        [](transcript::TaskUpdatePart update) -> agent::TurnInputItem { return update; },
                    },
                    std::move(item));
}

// The hooks of `hooks.yaml` for a turn in `root`; a file that does not load becomes a start notice.
std::shared_ptr<agent::HookRunner> turn_hooks(const std::optional<std::filesystem::path>& config_dir,
                                              const std::filesystem::path& root,
                                              std::shared_ptr<common::ProcessLedger> processes,
                                              std::vector<agent::StartNotice>& notices) {
  if (!config_dir) return nullptr;
  auto loaded = permissions::load_hooks(*config_dir / "hooks.yaml", root);
  if (!loaded) {
    notices.push_back(agent::StartNotice{"hook_config_invalid", loaded.error().message(), agent::NoticeLevel::Warn});
    return nullptr;
  }
  if ((*loaded)->is_empty()) return nullptr;
  return std::make_shared<LoopHooks>(
      std::make_shared<permissions::HookSetRunner>(*loaded, permissions::HookShell{}, std::move(processes)));
}

// The first waiting message that names a model picks it; else the session's own.
std::optional<std::string> chosen_model_ref(const std::optional<std::string>& session_ref,
                                            const std::vector<store::MailboxRow>& rows) {
  for (const auto& r : rows)
    if (r.model_ref) return r.model_ref;
  return session_ref;
}

// The turn could not write what it had to: a later delivery, once there is room, may succeed.
bool failed_on_full_disk(const agent::LoopError& error) {
  if (const auto* store = error.get<agent::LoopError::Store>()) return store->error.full_disk_path().has_value();
  if (const auto* objects = error.get<agent::LoopError::Objects>()) return objects->error.full_disk_path().has_value();
  return false;
}

// A delivered row was gone when the turn stored its input.
bool mailbox_changed_under(const agent::LoopError& error) {
  const auto* store = error.get<agent::LoopError::Store>();
  if (store == nullptr) return false;
  const auto* missing = std::get_if<store::StoreError::NotFound>(&store->error.value);
  return missing != nullptr && missing->kind == "submission";
}

// From registration on, a turn is finished as failed whatever goes wrong before its thread owns it.
struct FinishOnFailure {
  TurnRegistry& registry;
  common::TurnId turn;
  bool armed = true;
  ~FinishOnFailure() {
    if (armed) registry.finish_turn(turn, agent::turn_status::Failed{}, {});
  }
};

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<const agent::RunServices> services, std::shared_ptr<Hub> hub,
                       std::shared_ptr<const Router> router, std::shared_ptr<const SessionLock> locks,
                       std::shared_ptr<const WorkspaceDirectory> workspaces,
                       std::shared_ptr<permissions::InteractionRegistry> interactions, DispatcherOptions options)
    : services_(std::move(services)),
      hub_(std::move(hub)),
      router_(std::move(router)),
      locks_(std::move(locks)),
      workspaces_(std::move(workspaces)),
      interactions_(std::move(interactions)),
      options_(std::move(options)) {}

Dispatcher::~Dispatcher() {
  shutdown();
  std::list<Worker> workers;
  {
    std::unique_lock lock(workers_mutex_);
    workers_idle_.wait(lock, [&] { return active_ == 0; });
    workers.swap(workers_);
  }
  for (auto& worker : workers)
    if (worker.thread.joinable()) worker.thread.join();
}

void Dispatcher::shutdown() {
  closing_.store(true);
  stop_watching();
  registry_.cancel_all();
}

void Dispatcher::wait_idle() {
  std::unique_lock lock(workers_mutex_);
  workers_idle_.wait(lock, [&] { return active_ == 0; });
}

std::shared_ptr<agent::EventSink> Dispatcher::event_sink() const { return std::make_shared<HubEventSink>(hub_); }

void Dispatcher::publish(const common::SessionId& session, const std::optional<common::TurnId>& turn,
                         StateNoticeKind change) const {
  hub_->publish(StateNotice{session.to_string(), turn ? std::optional(turn->to_string()) : std::nullopt, change});
}

// Threads that ended are joined here, by the next spawn or by the destructor; never detached.
void Dispatcher::spawn(std::function<void()> body) {
  std::lock_guard lock(workers_mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load() && it->thread.get_id() != std::this_thread::get_id()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  ++active_;
  auto run = [this, done, body = std::move(body)] {
    body();
    std::lock_guard finished(workers_mutex_);
    --active_;
    done->store(true);
    workers_idle_.notify_all();
  };
  try {
    workers_.push_back(Worker{launch_thread(options_.threads.get(), std::move(run)), done});
  } catch (...) {
    // Counted as running, it would keep wait_idle() and the destructor waiting for ever.
    --active_;
    throw;
  }
}

std::expected<std::vector<store::MailboxRow>, EngineError> Dispatcher::waiting_rows(
    const common::SessionId& session) const {
  auto rows =
      services_->store.with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).list(session); });
  if (!rows) return std::unexpected(EngineError::store(std::move(rows.error())));
  return std::move(*rows);
}

std::expected<std::optional<common::TurnId>, EngineError> Dispatcher::deliver_now(const common::SessionId& session) {
  if (closing_.load()) return std::nullopt;
  const state::StateDb& db = services_->store;
  // A first look, so that a session with nothing waiting costs no lock write.
  auto probe = waiting_rows(session);
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (probe->empty()) return std::nullopt;
  auto row = db.session_get(session);
  if (!row) return std::unexpected(EngineError::store(std::move(row.error())));
  auto root = workspaces_->root_of(row->workspace_id);
  if (!root)
    return std::unexpected(
        EngineError::invalid_argument(fmt::format("workspace {} 没有登记 root", row->workspace_id.to_string())));

  auto prepared = std::make_shared<Prepared>();
  prepared->session = *row;
  prepared->turn_id = common::TurnId::generate();
  auto guard = locks_->acquire(session, prepared->turn_id, prepared->cancel);
  if (!guard) {
    if (guard.error().get<engine_error::SessionBusy>()) {
      watch_busy(session);
      return std::nullopt;
    }
    return std::unexpected(std::move(guard.error()));
  }
  prepared->lock.emplace(std::move(*guard));
  // A shutting-down engine starts nothing more; what waits is for the next engine.
  if (closing_.load()) return std::nullopt;
  // Read again under the lock: rows seen before it may have gone into another process's turn meanwhile.
  auto rows = waiting_rows(session);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::nullopt;

  const std::optional<std::string> reference = chosen_model_ref(row->model_ref, *rows);
  auto main = router_->select_model(common::Purpose{}, reference);
  if (!main) return std::unexpected(std::move(main.error()));
  agent::TurnOptions options;
  options.model = main->model;
  options.provider = main->client;
  options.thinking = main->thinking;
  options.purpose = common::Purpose{};
  auto tools = workspaces_->tools_of(row->workspace_id);
  if (!tools) return std::unexpected(std::move(tools.error()));
  options.tool_selection = std::move(*tools);
  if (auto compaction = router_->select_model(common::Purpose{common::Purpose::Kind::Compaction, {}}, reference))
    options.compaction = agent::CompactionModel{compaction->model, compaction->client};

  std::shared_ptr<agent::HookRunner> hooks =
      turn_hooks(options_.config_dir, *root, services_->processes, options.start_notices);
  const std::filesystem::path cwd = row->exec_cwd ? std::filesystem::path(*row->exec_cwd) : *root;

  if (auto taken = take_rows(*prepared, options, *rows); !taken) return std::unexpected(std::move(taken.error()));
  if (options.delivered.empty()) return std::nullopt;

  prepared->setup = TurnSetup{*row, *root, cwd, options.tool_selection};
  if (options.model.context_window != 0) prepared->setup.context_window = options.model.context_window;
  prepared->model_ref = reference;
  auto run = std::make_shared<agent::AgentRun>(
      agent::AgentRun::make(turn_services(*prepared->lock), session, cwd, event_sink()));
  run->hooks = std::move(hooks);
  if (options_.checkpoints) {
    prepared->checkpoints =
        std::make_shared<LoopCheckpoints>([router = options_.checkpoints, workspace = row->workspace_id,
                                           cwd] { return checkpoint::open_turn_checkpoints(*router, workspace, cwd); },
                                          options_.threads, prepared->lock->fence());
    run->checkpoint_hook = prepared->checkpoints;
  }
  prepared->run = std::move(run);
  options.early_steered = prepared->steered;
  prepared->options = std::move(options);

  return start_turn(prepared);
}

// The rows into the turn's input in order. One that does not read stays, and the turn says why; one that
// reads as nothing goes, as nothing in it can ever run and it would block the mailbox for good.
std::expected<void, EngineError> Dispatcher::take_rows(Prepared& prepared, agent::TurnOptions& options,
                                                       const std::vector<store::MailboxRow>& rows) {
  for (const auto& r : rows) {
    auto read = agent::read_submission_parts(r.parts);
    if (!read) {
      options.start_notices.push_back(
          agent::StartNotice{"submission_unreadable", agent::unreadable_submission_text(r.submission_id, read.error()),
                             agent::NoticeLevel::Warn});
      continue;
    }
    if (read->empty()) {
      auto removed = services_->store.with(
          [&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).remove(r.submission_id); });
      if (!removed) return std::unexpected(EngineError::store(std::move(removed.error())));
      continue;
    }
    for (auto& item : *read) prepared.input.push_back(input_item(std::move(item)));
    options.delivered.push_back(r.submission_id);
    prepared.taken.push_back(r);
  }
  return {};
}

// From registration on, the turn is finished here whatever happens before its thread owns it.
common::TurnId Dispatcher::start_turn(const std::shared_ptr<Prepared>& prepared) {
  const common::SessionId& session = prepared->session.session_id;
  registry_.register_turn(RunningTurn{
      prepared->turn_id, session, prepared->cancel, std::chrono::system_clock::now(), std::nullopt, std::nullopt, {}});
  FinishOnFailure finish_guard{registry_, prepared->turn_id};
  for (const auto& r : prepared->taken) recent_.record(session, r.client_request_id, r.submission_id.to_string());
  publish(session, prepared->turn_id, StateNoticeKind::turn_state_changed);
  // The shutdown's cancel may have passed before this registration.
  if (closing_.load()) prepared->cancel.request_stop();
  const common::TurnId started = prepared->turn_id;
  spawn_turn(started, [this, prepared] { run_turn_thread(prepared); });
  finish_guard.armed = false;
  return started;
}

void Dispatcher::spawn_turn(const common::TurnId& turn, std::function<void()> body) {
  FinishOnFailure finish{registry_, turn};
  spawn(std::move(body));
  finish.armed = false;
}

void Dispatcher::run_turn_thread(std::shared_ptr<Prepared> prepared) {
  const common::SessionId session = prepared->session.session_id;
  const common::TurnId turn = prepared->turn_id;
  prepare_turn(*prepared);
  auto outcome = agent::run_turn(prepared->run, std::move(prepared->options), std::move(prepared->input), turn,
                                 prepared->cancel.get_token());
  if (outcome && std::holds_alternative<agent::turn_status::Cancelled>(outcome->status) && closing_.load())
    give_back(*prepared);
  // The next turn's snapshots come after this one's, which a turn that ran no tool did not wait for. A shutdown
  // leaves them: the folder is as the turn found it, and a kill would have lost them too.
  if (prepared->checkpoints && !prepared->checkpoints->wait_beside(prepared->cancel.get_token())) {
    if (closing_.load()) {
      std::lock_guard left(left_mutex_);
      left_snapshots_.push_back(std::move(prepared->checkpoints));
    } else {
      (void)prepared->checkpoints->wait_beside({});  // a cancel that came after the turn's end
    }
  }
  // The next turn may start as soon as this one is done.
  prepared->lock.reset();
  bool consumed = true;
  if (outcome) {
    registry_.finish_turn(turn, outcome->status, outcome->stats);
  } else {
    telemetry::log(Level::error, kDeliveryLogTarget, "turn 失败：" + outcome.error().message());
    registry_.finish_turn(turn, agent::turn_status::Failed{}, {});
    // A failure before the input was stored leaves the rows; delivering them again at once would fail again,
    // unless a row was withdrawn meanwhile: what is left then makes a turn of its own.
    consumed = mailbox_changed_under(outcome.error());
    if (!consumed && failed_on_full_disk(outcome.error())) watch_busy(session);
  }
  publish(session, turn, StateNoticeKind::turn_state_changed);
  if (!consumed) return;
  if (auto next = deliver_pending_mailbox(session); !next)
    telemetry::log(
        Level::warn, kDeliveryLogTarget,
        "turn ended with pending mailbox input, but the next turn could not start: " + next.error().message(),
        {{"session_ref", session.to_string()}});
}

// A turn the shutdown cancelled before it stored more than its input: the input waits again, for another
// engine or the next start, instead of ending as a message nobody answered.
void Dispatcher::give_back(const Prepared& prepared) {
  const common::SessionId& session = prepared.session.session_id;
  // The turn's steer rows were deleted with the entries that give_back removes: they go back too, after.
  std::vector<store::MailboxRow> rows = prepared.taken;
  rows.insert(rows.end(), prepared.steered->begin(), prepared.steered->end());
  // Through the turn's own handle: a turn whose lock was taken over gives back nothing.
  auto given = prepared.run->services->store.with([&](auto& conn, auto& clock) {
    return store::MailboxStore(conn, clock).give_back(session, prepared.turn_id, rows);
  });
  if (!given) {
    telemetry::log(Level::warn, kDeliveryLogTarget, "关停时没能把输入放回 mailbox：" + given.error().message(),
                   {{"session_ref", session.to_string()}});
    return;
  }
  if (*given) publish(session, std::nullopt, StateNoticeKind::mailbox_changed);
}

std::optional<std::string> Dispatcher::wake_session(const common::SessionId& session) {
  publish(session, std::nullopt, StateNoticeKind::mailbox_changed);
  auto delivered = deliver_pending_mailbox(session);
  if (!delivered) return delivered.error().message();
  return std::nullopt;
}

}  // namespace vantro::engine
