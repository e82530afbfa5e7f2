#include "vantro/engine/bootstrap.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <utility>

#include "beside_start.hpp"
#include "start_worker.hpp"
#include "thread_reserve.hpp"
#include "dispatch/turn_limits.hpp"
#include "dispatch/turn_prompt.hpp"
#include "killed_writes.hpp"
#include "wiring/review_wiring.hpp"
#include "vantro/checkpoint/api.hpp"
#include "vantro/checkpoint/router.hpp"
#include "vantro/checkpoint/rules.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/common/curl_on_demand.hpp"
#include "vantro/common/libgit2_on_demand.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/thread_priority.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/credential/secret_vault.hpp"
#include "vantro/engine/auxiliary_service.hpp"
#include "vantro/engine/credential_service.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/engine/engine_built_tools.hpp"
#include "vantro/engine/extension_service.hpp"
#include "vantro/engine/mcp_host.hpp"
#include "vantro/engine/memory_service.hpp"
#include "vantro/engine/resource_api.hpp"
#include "vantro/engine/resource_service.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/engine/session_service.hpp"
#include "vantro/permissions/hook_config.hpp"
#include "vantro/engine/tool_catalog.hpp"
#include "vantro/engine/object_service.hpp"
#include "vantro/engine/workspace_service.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/marketplace/marketplace.hpp"
#include "vantro/marketplace/runtimes/catalogue_sync.hpp"
#include "vantro/media/tools.hpp"
#include "vantro/state/object_gc.hpp"
#include "vantro/state/small_objects.hpp"
#include "extensions/extension_runtime.hpp"
#include "tasks/task_hub.hpp"
#include "vantro/engine/startup_recovery.hpp"
#include "workspaces/git_library.hpp"
#include "vantro/permissions/evaluator.hpp"
#include "vantro/permissions/grants.hpp"
#include "vantro/permissions/interactions.hpp"
#include "vantro/permissions/permission.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/store/open.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/database/connection_source.hpp"
#include "vantro/session_tools/memory_update.hpp"
#include "vantro/web_tools/web_search.hpp"
#include "log_target.hpp"

namespace vantro::engine {
namespace {

using telemetry::Level;
using Fail = std::unexpected<BootstrapError>;

Fail open_error(std::filesystem::path path, std::string message) {
  return Fail(BootstrapError{bootstrap_error::Open{std::move(path), std::move(message)}});
}

// The four folders in field order; the error names the one that failed.
std::expected<void, BootstrapError> ensure_dirs(const config::AppDirs& dirs) {
  for (const auto* dir : {&dirs.config_dir, &dirs.data_dir, &dirs.state_dir, &dirs.cache_dir}) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return Fail(BootstrapError{bootstrap_error::CreateDir{*dir, ec.message()}});
  }
  return {};
}

// What atomic writes of settings, state and the vault left when their process was killed mid-way.
void clear_killed_writes_of(const config::AppDirs& dirs) {
  std::size_t removed = 0;
  for (const std::filesystem::path& dir :
       {dirs.config_dir, dirs.data_dir, dirs.state_dir, dirs.vault_file_path().parent_path()})
    removed += clear_killed_writes(dir);
  if (removed > 0)
    telemetry::log(Level::info, kEngineLogTarget, "已清除被中断的写入留下的临时文件",
                   {{"count", std::to_string(removed)}});
}

StateNoticeKind notice_kind(permissions::InteractionNotice::Kind kind) {
  return kind == permissions::InteractionNotice::Kind::Pending ? StateNoticeKind::interaction_pending
                                                               : StateNoticeKind::interaction_resolved;
}

// Leftover tasks and stale state of a previous run; nothing here stops the start.
void recover_previous_run(const state::StateDb& db, tasks::TaskHub& task_hub, std::vector<std::string>& warnings) {
  // First, so that nothing a crashed run started goes on writing into a workspace.
  if (auto ended = recover_leftover_processes(db); !ended) {
    telemetry::log(Level::warn, kEngineLogTarget, "cannot end the processes a previous run left: " + ended.error());
  }
  if (auto tasks = task_hub.interrupt_leftovers(); !tasks) {
    warnings.push_back("回收上次运行遗留的 Task 失败：" + tasks.error());
  } else if (*tasks > 0) {
    telemetry::log(Level::info, "vantro::task", "已将上次运行遗留的 Task 标记为 interrupted",
                   {{"count", std::to_string(*tasks)}});
  }
  auto recovered = startup_recovery(db);
  if (!recovered) {
    telemetry::log(Level::warn, kEngineLogTarget, "启动收尾失败：" + recovered.error().message());
  } else if (recovered->locks > 0 || recovered->interactions > 0) {
    telemetry::log(
        Level::info, kEngineLogTarget, "已收尾上次运行留下的状态",
        {{"locks", std::to_string(recovered->locks)}, {"interactions", std::to_string(recovered->interactions)}});
  }
}

// Sessions whose mailbox rows a previous run left. Runs after the engine is published; a failure is a
// warning and a log line, never a failed start.
void recover_mailboxes(const state::StateDb& db, const BootstrapOptions& options, std::vector<std::string>& warnings) {
  if (!options.deliver_mailbox) return;
  auto sessions = db.mailbox_sessions();
  if (!sessions) {
    std::string text = "扫描待恢复 mailbox 失败：" + sessions.error().message();
    telemetry::log(Level::warn, kEngineLogTarget, text);
    warnings.push_back(std::move(text));
    return;
  }
  if (sessions->empty()) return;
  for (const auto& session : *sessions) {
    if (auto delivered = options.deliver_mailbox(session); !delivered) {
      std::string text = fmt::format("会话 {} 有待处理 mailbox 输入，但启动恢复失败：{}", session.to_string(),
                                     delivered.error().message());
      telemetry::log(Level::warn, kEngineLogTarget, text);
      warnings.push_back(std::move(text));
    }
  }
}

// The state database, the object store and the task runtime's folder, all under the data folder.
std::filesystem::path state_db_path(const config::AppDirs& dirs) { return dirs.data_dir / "state.db"; }

std::expected<void, BootstrapError> open_stores(EngineAssembly& a, std::optional<common::StagedFile> staged_db,
                                                StartWorker& worker) {
  const auto db_path = state_db_path(a.dirs);
  auto conn = store::open_state_db(db_path, std::move(staged_db),
                                   [&worker](std::function<void()> sync) { (void)worker.post(std::move(sync)); });
  if (!conn) return open_error(db_path, conn.error().message());
  a.db = std::make_shared<const state::StateDb>(std::move(*conn));
  const auto objects_path = a.dirs.data_dir / "objects";
  auto objects = objects::FsObjectStore::create(objects_path);
  if (!objects) return open_error(objects_path, objects.error().message());
  a.objects = std::make_shared<const state::SmallObjectStore>(
      *a.db, std::make_shared<const objects::FsObjectStore>(std::move(*objects)));
  const auto task_output = a.dirs.data_dir / "task-output";
  auto hub = tasks::TaskHub::create(a.db, a.objects, task_output);
  if (!hub) return open_error(task_output, "task runtime: " + hub.error());
  a.task_service = std::make_shared<TaskService>(std::move(*hub));
  return {};
}

// Interactions (announced on the hub), checkpoints and grants.
void wire_permissions(EngineAssembly& a, const std::shared_ptr<Hub>& hub, const config::AppConfig& config) {
  a.interactions = std::make_shared<permissions::InteractionRegistry>([hub](const permissions::InteractionNotice& n) {
    hub->publish(StateNotice{n.session_id.to_string(), n.turn_id.to_string(), notice_kind(n.kind)});
  });
  a.checkpoints = std::make_shared<checkpoint::CheckpointRouter>(
      a.dirs.data_dir, a.db, checkpoint::SnapshotRules::from_config(config.checkpoint), checkpoint_board_sink(hub));
  // An object write of a killed engine left its file; one an hour old is no write still going on.
  if (const auto swept =
          a.checkpoints->remove_killed_object_writes(std::chrono::system_clock::now() - std::chrono::hours(1)))
    telemetry::log(Level::info, kEngineLogTarget, "已清除快照库里被中断的写入留下的临时文件",
                   {{"count", std::to_string(swept)}});
  a.grants = std::make_shared<const permissions::GrantStore>(permissions::GrantStore::from_environment(a.dirs));
  a.full_authorization_flag = std::make_shared<std::atomic<bool>>(a.full_authorization);
  a.loop_interactions = std::make_shared<LoopInteractions>(a.interactions);
  a.role_names = role_names(config);
}

// What the session's workspace checkpoints leave out, for the policy to ask before a call loses it. Not known
// (no session row, no ignore rules) counts as left out.
permissions::UncapturedPaths checkpoint_gaps(std::shared_ptr<const checkpoint::CheckpointRouter> checkpoints,
                                             std::shared_ptr<const state::StateDb> db) {
  return
      [checkpoints = std::move(checkpoints), db = std::move(db)](
          const permissions::PolicyRequest& request, std::span<const std::string> paths) -> std::optional<std::string> {
        auto session = db->session_get(request.session_id);
        if (!session) return paths.front();
        auto first = checkpoints->first_uncaptured(session->workspace_id, request.workspace, paths);
        return first ? *first : std::optional<std::string>(paths.front());
      };
}

// The permission policy behind the god-mode switch; it judges shell commands in the syntax of the shell the
// tool runs them through.
void assemble_policy(EngineAssembly& a, permissions::ShellBackend shell) {
  permissions::EvaluatorOptions evaluator;
  evaluator.dirs = a.dirs;
  evaluator.grants = a.grants;
  evaluator.shell_backend = shell;
  evaluator.reviewer = model_reviewer(a.router, a.db, a.objects);
  evaluator.uncaptured = checkpoint_gaps(a.checkpoints, a.db);
  // The workspace grant is offered only in projects the user listed as trusted.
  evaluator.project_trusted = [hooks = a.dirs.config_dir / "hooks.yaml"](const std::filesystem::path& workspace) {
    return permissions::project_listed_as_trusted(hooks, workspace);
  };
  // The starts that are no tool call's (stdio MCP servers, job commands) are confined with the same additions.
  const auto extras = permissions::confinement_source(a.dirs, evaluator.project_trusted);
  a.mcp->pool()->set_confinement_source(extras);
  a.task_service->hub().set_confinement_source(extras);
  a.policy = std::make_shared<permissions::GodModePolicy>(
      a.full_authorization_flag, std::make_shared<permissions::PolicyEvaluator>(std::move(evaluator)),
      permissions::god_mode_logger(permissions::process_policy_log()));
  a.loop_policy = std::make_shared<LoopPolicy>(a.policy);
}

// The built-in tools as the settings choose them; made from the settings alone, while the new state.db's image
// is still being written.
EngineToolSet settings_tool_set(const config::AppConfig& config, const BootstrapOptions& options,
                                const credential::CredentialStore& creds) {
  return assemble_engine_tool_set(builtin_tool_set(), {.tools = config.tools,
                                                       .auto_detect_env = config.auto_detect_env,
                                                       .widgets = options.widgets,
                                                       .credentials = creds,
                                                       .shell_host = shell::system_shell_host(),
                                                       .make_web_search = web_tools::make_web_search_tool});
}

// The hosts behind the tools, the MCP host, the tool set every turn starts from and the policy that judges it.
void wire_tools(EngineAssembly& a, const BootstrapOptions& options,
                const std::shared_ptr<const credential::CredentialStore>& creds, EngineToolSet tool_set) {
  a.session_lock = std::make_shared<const SessionLock>(*a.db, options.holder_kind);
  a.memory_host = std::make_shared<const EngineMemoryHost>(*a.db, a.objects);
  a.extension_gate = std::make_shared<const DbExtensionGate>(*a.db);
  a.resources = std::make_shared<const ResourceService>(a.db, creds, a.dirs.data_dir / "managed-resources.lock");
  // The pool and runtime settings' defaults are the program's limits.
  a.mcp = McpHost::create(a.dirs, {}, {});
  a.marketplace = make_marketplace(a.dirs, a.mcp);
  a.runtime_sources =
      options.runtime_sources.value_or(marketplace::runtimes::runtime_sources(a.config->config.marketplace));
  register_engine_tools(tool_set.tools,
                        {.db = database::make_db_tool(a.resources),
                         .connections = database::make_connections_tool(a.resources),
                         .media_info = media::make_media_info_tool(a.extension_gate),
                         .media_process = media::make_media_process_tool(a.extension_gate),
                         .speech_transcribe = media::make_speech_transcribe_tool(a.extension_gate),
                         .speech_synthesize = media::make_speech_synthesize_tool(),
                         .memory_update = session_tools::make_memory_update_tool(memory_tool_backend(a.memory_host))});
  a.tools = std::move(tool_set.tools);
  a.shell_dialect = tool_set.shell_dialect;
  assemble_policy(a, policy_shell_backend(tool_set));
  for (auto& warning : tool_set.warnings) a.warnings.push_back(std::move(warning));
}

context::ShellSyntax prompt_shell(std::optional<shell::ShellKind> kind) {
  if (!kind) return context::ShellSyntax::Unavailable;
  switch (*kind) {
    case shell::ShellKind::Powershell: return context::ShellSyntax::PowerShell;
    case shell::ShellKind::Cmd: return context::ShellSyntax::Cmd;
    case shell::ShellKind::Posix: break;
  }
  return context::ShellSyntax::Posix;
}

// What every turn runs on; each turn takes the limits of the settings current when it starts.
std::shared_ptr<agent::RunServices> run_services(const EngineAssembly& a) {
  auto services = std::make_shared<agent::RunServices>(*a.db);
  const config::AppConfig& config = a.config->config;
  services->objects = a.objects;
  services->tasks = a.task_service;
  services->tools = a.tools;
  services->policy = a.loop_policy;
  services->interactions = a.loop_interactions;
  apply_turn_limits(*services, config);
  return services;
}

// The price catalogue is one document: a minute and 16 MiB are far beyond what it needs.
PriceSource price_source() {
  PriceSource prices;
  prices.transport = llm::make_curl_transport({.connect = std::chrono::seconds(15),
                                               .idle = std::chrono::seconds(30),
                                               .get_total = std::chrono::seconds(60),
                                               .error_body = 64 * 1024,
                                               .get_body = 16 * 1024 * 1024});
  return prices;
}

std::filesystem::path attachments_dir(const config::AppDirs& dirs) { return dirs.data_dir / "attachments"; }

// The router, the auxiliary calls and the turn dispatcher over the assembled services, given back for the
// extensions' bin folders, which are read after the runtime catalogue's refresh.
std::shared_ptr<agent::RunServices> wire_turns(EngineAssembly& a, const std::shared_ptr<Hub>& hub,
                                               std::shared_ptr<ThreadReserve> threads,
                                               std::function<bool(const std::filesystem::path&)> granted_file) {
  a.auxiliary = std::make_shared<AuxiliaryService>(a.db, a.router, hub);
  context::PromptEnvironment environment;
  environment.user_instructions_dir = a.dirs.config_dir;
  environment.god_mode = [flag = a.full_authorization_flag] { return flag->load(); };
  environment.shell = prompt_shell(a.shell_dialect);
  const auto hooks_file = a.dirs.config_dir / "hooks.yaml";
  auto prompt = std::make_shared<PromptSources>(
      PromptSources{std::move(environment), a.tools, *a.db, hooks_file, a.dirs,
                    std::make_shared<ExtensionRuntime>(a.mcp, hooks_file, a.tool_warnings, threads)});
  auto services = run_services(a);
  a.dispatcher =
      std::make_shared<Dispatcher>(services, hub, a.router, a.session_lock, workspace_directory(*a.db), a.interactions,
                                   DispatcherOptions{.config_dir = a.dirs.config_dir,
                                                     .attachments_dir = attachments_dir(a.dirs),
                                                     .checkpoints = a.checkpoints,
                                                     .auxiliary = a.auxiliary,
                                                     .prepare = system_prompt_preparation(std::move(prompt)),
                                                     .sub_agents = a.role_names,
                                                     .threads = std::move(threads),
                                                     .granted_file = std::move(granted_file)});
  a.task_service->hub().set_agent_job_runtime(Dispatcher::agent_job_runtime(a.dispatcher));
  // A finished task's notification wakes its conversation through the turns.
  a.task_service->hub().set_conversation_waker(
      [weak = std::weak_ptr<Dispatcher>(a.dispatcher)](const common::SessionId& session) -> std::optional<std::string> {
        auto dispatcher = weak.lock();
        if (!dispatcher) return std::nullopt;
        return dispatcher->wake_session(session);
      });
  return services;
}

// The session views show the turn the dispatcher runs, with its pending question.
class DispatcherTurns final : public RunningTurns {
 public:
  explicit DispatcherTurns(std::shared_ptr<Dispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}
  std::optional<api::TurnState> running_turn_of(const common::SessionId& session) const override {
    auto running = dispatcher_->registry().running_turn_of(session);
    if (!running) return std::nullopt;
    auto state = dispatcher_->turn_state(running->turn_id);
    if (!state) return std::nullopt;
    return std::move(*state);
  }

 private:
  std::shared_ptr<Dispatcher> dispatcher_;
};

// The services the engine handle serves; the rest stay not wired.
Engine engine_services(const EngineAssembly& a, std::shared_ptr<Hub> hub,
                       const std::shared_ptr<const credential::CredentialStore>& creds) {
  Engine engine = Engine::not_wired();
  engine.hub_handle = std::move(hub);
  engine.memory = std::make_shared<MemoryService>(a.db);
  engine.revisions = std::make_shared<checkpoint::api::RevisionService>(a.db, a.checkpoints);
  engine.checkpoints = std::make_shared<checkpoint::api::TimelineService>(a.db, a.checkpoints);
  engine.config = a.config_service;
  engine.credentials = std::make_shared<CredentialService>(a.config_service, creds, a.transport);
  engine.auxiliary = a.auxiliary;
  engine.turns = a.dispatcher;
  engine.tasks = a.task_service;
  // The same attachments folder as the dispatcher's, so a delete removes what submissions wrote.
  engine.sessions = std::make_shared<SessionService>(
      SessionServiceOptions{.db = a.db,
                            .objects = a.objects,
                            .workspaces = stored_workspace_resolver(a.db),
                            .router = a.router,
                            .running_turns = std::make_shared<DispatcherTurns>(a.dispatcher),
                            .grants = a.grants,
                            .attachments_dir = attachments_dir(a.dirs)});
  engine.resources = std::make_shared<LocalResourceApi>(a.resources);
  engine.tool_catalog = std::make_shared<ToolCatalog>(a.tools.tools());
  engine.objects = std::make_shared<ObjectService>(a.objects);
  engine.extensions = make_extension_service({.marketplace = a.marketplace,
                                              .db = a.db,
                                              .mcp = a.mcp,
                                              .credentials = creds,
                                              .runtime_sources = a.runtime_sources,
                                              .tool_warnings = a.tool_warnings});
  engine.workspaces = std::make_shared<WorkspaceService>(
      a.dirs.data_dir / "chats", a.db, [checkpoints = a.checkpoints](const auto& id, const auto& folder) {
        (void)checkpoints->start_workspace_snapshot(id, folder);
      });
  return engine;
}

}  // namespace

void EngineAssembly::shutdown() {
  if (dispatcher) dispatcher->shutdown();
  if (marketplace) marketplace->shutdown();
  if (checkpoints) checkpoints->shutdown();
  object_gc.reset();
}

void exit_after(EngineAssembly assembly, int code) {
  assembly.shutdown();
  // Start-up's side work is done whole (it is over long before a turn ends, as a rule), and the turns'
  // threads end with their rows written and their session locks released; the rest holds nothing.
  if (assembly.start_worker.joinable()) {
    assembly.start_worker.request_stop();
    assembly.start_worker.join();
  }
  if (assembly.dispatcher) assembly.dispatcher->wait_idle();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _exit runs no exit handlers: the children's temporary folders would be left in /tmp.
  common::remove_private_tmp_folders();
#if defined(__SANITIZE_ADDRESS__)
  { EngineAssembly ending = std::move(assembly); }
  std::exit(code);
#else
  ::_exit(code);
#endif
}

std::string BootstrapError::message() const {
  using namespace bootstrap_error;
  return std::visit(common::Overloaded{
                        [](const Dirs& e) { return "推导不出数据目录：" + e.message; },
                        [](const CreateDir& e) { return fmt::format("建不了 {}：{}", e.path.string(), e.message); },
                        [](const Config& e) { return fmt::format("配置读不了（{}）：{}", e.path.string(), e.message); },
                        [](const Open& e) { return fmt::format("打不开 {}：{}", e.path.string(), e.message); },
                    },
                    value);
}

std::vector<std::string> role_names(const config::AppConfig& config) {
  std::vector<std::string> names{"general"};
  constexpr std::string_view kPrefix = "agent:";
  for (const auto& [key, role] : config.llm_roles) {
    if (!key.starts_with(kPrefix)) continue;
    std::string name(common::trim_unicode_white_space(std::string_view(key).substr(kPrefix.size())));
    if (!name.empty() && name != "general") names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::optional<std::string> install_home_secrets(const config::AppDirs& dirs) {
  std::optional<std::string> warning;
  if (auto env = config::load_env_yaml(dirs)) credential::install_env_overrides(std::move(*env));
  else warning = "env.yaml 加载失败：" + env.error().message();
  credential::install_secret_vault(dirs.master_key_file_path(), dirs.vault_file_path());
  return warning;
}

std::expected<EngineAssembly, BootstrapError> engine_bootstrap(BootstrapOptions options) {
  EngineAssembly a;
  if (options.dirs) {
    a.dirs = *options.dirs;
  } else {
    auto resolved = config::AppDirs::resolve();
    if (!resolved) return Fail(BootstrapError{bootstrap_error::Dirs{resolved.error().message()}});
    a.dirs = std::move(*resolved);
  }
  if (auto made = ensure_dirs(a.dirs); !made) return Fail(std::move(made.error()));
  // A new state.db's image is written and synced under a temporary name while the settings are read; it gets
  // its name only once they were checked (a start that fails on them leaves no database). Declared before
  // its thread, which ends first.
  std::optional<common::StagedFile> staged_db;
  StartWorker worker;
  auto staged = worker.post([&staged_db, path = state_db_path(a.dirs)] { staged_db = store::stage_state_db(path); });
  clear_killed_writes_of(a.dirs);
  auto early_threads = std::make_shared<ThreadReserve>(3);  // the first turn's, its snapshot's, the MCP reaper's

  std::optional<std::string> env_warning = install_home_secrets(a.dirs);
  std::shared_ptr<const credential::CredentialStore> creds = credential::make_credential_store();

  auto snapshot = build_config_snapshot(a.dirs, *creds);
  if (!snapshot)
    return Fail(BootstrapError{bootstrap_error::Config{a.dirs.config_dir / "config.yaml", snapshot.error().message()}});
  a.warnings = snapshot->warnings;
  if (env_warning) a.warnings.push_back(std::move(*env_warning));
  a.full_authorization = options.full_authorization || snapshot->config.session.god_mode;
  // libcurl's library tree is the larger part of what the loader would do before main, and libgit2 reads the
  // system's CA bundle when it starts: both load on one thread, libcurl first (the first request waits for it
  // only if it is not done), libgit2 after it, started at the lowest priority rather than in the first
  // checkpoint. The thread starts once the settings (and the vault's key writer) are made: a thread made while
  // a library loads waits for the loader, and two loads wait for each other. For that wait libgit2 is mapped
  // before the priority drops: held by a thread that hardly runs, the loader would hold up every thread's start.
  BesideStart library_warmup([] {
    common::open_curl();
    common::open_libgit2();
    common::lowest_thread_priority();
    workspaces::ensure_libgit2();
  });

  auto tool_set = settings_tool_set(snapshot->config, options, *creds);
  staged.get();
  if (auto opened = open_stores(a, std::move(staged_db), worker); !opened) return Fail(std::move(opened.error()));
  recover_previous_run(*a.db, a.task_service->hub(), a.warnings);
  // Runtime rows left downloading become errors before the built-in runtimes and groups are refreshed, unless
  // another engine on this home holds the install lock: its download is still running.
  if (const auto idle = marketplace::try_install_lock(a.dirs.data_dir)) a.db->runtime_recover_downloads();
  // Nothing reads the catalogue before the engine is published. What is ready may change with it: the extensions'
  // bin folders are read after it there, not by the wiring, which would wait for the refresh's hold on the database.
  auto bin_dirs = std::make_shared<std::vector<std::filesystem::path>>();
  auto catalogue = worker.post([db = a.db, bin_dirs] {
    marketplace::runtimes::sync_runtime_catalogue(*db);
    *bin_dirs = DbExtensionGate(*db).extension_bin_dirs();
  });

  auto hub = std::make_shared<Hub>();
  wire_permissions(a, hub, snapshot->config);
  a.config_service =
      std::make_shared<ConfigService>(std::move(*snapshot), a.dirs, creds, a.db, a.checkpoints,
                                      [&worker](std::function<void()> work) { return worker.post(std::move(work)); });
  a.config_service->set_full_authorization(a.full_authorization_flag);
  a.config = a.config_service->read_snapshot();
  a.transport = llm::make_curl_transport();
  a.config_service->set_price_source(price_source());
  a.router = std::make_shared<Router>(a.config_service, creds, a.transport);
  wire_tools(a, options, creds, std::move(tool_set));
  auto services = wire_turns(a, hub, std::move(early_threads), options.granted_file);
  worker.post([locks = a.session_lock] { locks->start_heartbeats(); });  // made before the first turn's lock
  a.engine = std::make_shared<Engine>(engine_services(a, hub, creds));

  catalogue.get();
  services->path_dirs = std::move(*bin_dirs);
  // Last of the side work: making the scheduler's thread waits for any library still loading.
  // Its future is not kept: a scheduler that cannot start is logged, and the next wake tries again.
  worker.post([tasks = a.task_service] {
    try {
      tasks->start_scheduler();
    } catch (const std::exception& e) {
      telemetry::log(Level::warn, kEngineLogTarget, std::string("cannot start the scheduler: ") + e.what());
    }
  });
  a.start_worker = worker.release();
  if (options.on_published) options.on_published(a.engine);
  if (!options.deliver_mailbox)
    options.deliver_mailbox = [dispatcher = a.dispatcher](const common::SessionId& session) {
      auto delivered = dispatcher->deliver_pending_mailbox(session);
      if (!delivered) return std::expected<void, EngineError>(std::unexpected(std::move(delivered.error())));
      return std::expected<void, EngineError>();
    };
  recover_mailboxes(*a.db, options, a.warnings);

  a.library_warmup = library_warmup.release();
  if (options.object_gc)
    a.object_gc = start_object_gc(*a.db, a.objects, options.object_gc_interval, options.object_gc_first_delay);
  return a;
}

}  // namespace vantro::engine
