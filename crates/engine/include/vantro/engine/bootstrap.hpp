#pragma once
// Turns a home folder into a working local engine, in a fixed order: directories, env.yaml, the secret
// vault, the configuration snapshot, state.db, the object store, the task tables, the clean-up of what a
// previous run left, then the services, the engine, and last the object collector. Only the directories,
// the configuration and the stores are fatal; everything else becomes a warning or a log line.
//
// Work that starts turns or runs jobs (the mailbox recovery) waits until the engine is published: the
// host's `on_published` runs first, so a front end that subscribes there sees the recovery's events.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "vantro/config/app_dirs.hpp"
#include "vantro/engine/config_service.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/engine/engine.hpp"
#include "vantro/engine/extension_gate.hpp"
#include "vantro/engine/loop_wiring.hpp"
#include "vantro/engine/memory_host.hpp"
#include "vantro/engine/session_lock.hpp"
#include "vantro/engine/task_service.hpp"
#include "vantro/engine/tool_set_assembly.hpp"
#include "vantro/engine/tool_warnings.hpp"
#include "vantro/marketplace/runtimes/download_source.hpp"

namespace vantro::objects {
class ObjectStore;
}
namespace vantro::permissions {
class GrantStore;
class InteractionRegistry;
class PermissionPolicy;
}  // namespace vantro::permissions
namespace vantro::checkpoint {
class CheckpointRouter;
}
namespace vantro::llm {
class Transport;
}
namespace vantro::marketplace {
class Marketplace;
}

namespace vantro::engine {

class AuxiliaryService;
class Dispatcher;
class McpHost;
class ResourceService;
class Router;

struct BootstrapOptions {
  std::optional<config::AppDirs> dirs{};  // absent: resolved from the environment
  std::string holder_kind = "desktop";    // written into the session locks this process takes
  bool full_authorization = false;        // forces full authorization on at start
  bool object_gc = true;                  // start the object collector's thread
  bool widgets = true;                    // keep the widget tool
  bool host_flag = true;
  // Where managed runtimes are fetched from; absent: the publishers, with the mirrors of the settings.
  std::optional<marketplace::runtimes::RuntimeSources> runtime_sources{};
  // Whether the user handed this file over in the program (picked or pasted), so that a submission may name
  // it outside the session's workspace; absent: no such file.
  std::function<bool(const std::filesystem::path&)> granted_file{};
  // Called with the finished engine before the mailbox recovery runs.
  std::function<void(const std::shared_ptr<Engine>&)> on_published{};
  // Hands a session's waiting mailbox rows to a turn; absent: the engine's turn dispatcher does.
  std::function<std::expected<void, EngineError>(const common::SessionId&)> deliver_mailbox{};
  // Collector timing (the program uses 24 hours and 30 seconds).
  std::chrono::nanoseconds object_gc_interval = std::chrono::hours(24);
  std::chrono::nanoseconds object_gc_first_delay = std::chrono::seconds(30);
};

namespace bootstrap_error {
struct Dirs {
  std::string message;
};
struct CreateDir {
  std::filesystem::path path;  // the folder that could not be made
  std::string message;
};
struct Config {
  std::filesystem::path path;
  std::string message;
};
struct Open {
  std::filesystem::path path;
  std::string message;
};
}  // namespace bootstrap_error

struct BootstrapError {
  std::variant<bootstrap_error::Dirs, bootstrap_error::CreateDir, bootstrap_error::Config, bootstrap_error::Open> value;
  // "推导不出数据目录：{}", "建不了 {}：{}", "配置读不了（{}）：{}", "打不开 {}：{}".
  std::string message() const;
};

// The home's secrets for this process: env.yaml's table behind `env:` references, and the vault with its
// master key (VANTRO_MASTER_KEY, the Secret Service, or the key file beside the vault). Every program on a
// home reads and writes its vault this one way; the engine's start calls it, and a desktop that runs no
// engine (remote mode) calls it itself. The answer is the warning for an env.yaml that does not load.
std::optional<std::string> install_home_secrets(const config::AppDirs& dirs);

// What a successful start hands the host. Destroying it (or shutdown()) stops and joins the collector's
// thread; the services live on as long as the engine handle is held.
struct EngineAssembly {
  config::AppDirs dirs;
  std::vector<std::string> warnings;  // in the order they arose
  std::shared_ptr<Engine> engine;
  std::shared_ptr<permissions::InteractionRegistry> interactions;
  std::shared_ptr<const state::StateDb> db;
  std::shared_ptr<const objects::ObjectStore> objects;
  // Background tasks and jobs; its runners end (their tasks interrupted) when the last holder goes.
  std::shared_ptr<TaskService> task_service;
  std::shared_ptr<const ConfigSnapshot> config;  // the snapshot the engine started with
  std::shared_ptr<ConfigService> config_service;
  std::shared_ptr<const permissions::GrantStore> grants;
  std::shared_ptr<std::atomic<bool>> full_authorization_flag;
  bool full_authorization = false;
  std::shared_ptr<permissions::PermissionPolicy> policy;  // the god-mode wrapper around the evaluator
  // What a turn's agent loop is given: the policy above and the interaction registry, behind its interfaces.
  std::shared_ptr<agent::PolicyEvaluator> loop_policy;
  std::shared_ptr<agent::InteractionHost> loop_interactions;
  std::shared_ptr<checkpoint::CheckpointRouter> checkpoints;
  std::vector<std::string> role_names;
  std::shared_ptr<const SessionLock> session_lock;
  std::shared_ptr<const ResourceService> resources;       // managed resources, behind the db and connections tools
  std::shared_ptr<const EngineMemoryHost> memory_host;    // behind the memory tool
  std::shared_ptr<const DbExtensionGate> extension_gate;  // groups, runtime files and program folders
  std::shared_ptr<marketplace::Marketplace> marketplace;  // behind the extension service
  marketplace::runtimes::RuntimeSources runtime_sources;  // where managed runtimes are fetched from
  std::shared_ptr<McpHost> mcp;                           // pool, runtime and tool-list cache
  std::shared_ptr<ToolWarnings> tool_warnings = std::make_shared<ToolWarnings>();  // shown once per change
  tool_api::ToolSet tools;                                                         // what every turn starts from
  std::optional<shell::ShellKind> shell_dialect;
  std::shared_ptr<llm::Transport> transport;    // one HTTP transport for every model call
  std::shared_ptr<Router> router;               // the model of each purpose
  std::shared_ptr<AuxiliaryService> auxiliary;  // titles, task drafts, commit messages
  std::shared_ptr<Dispatcher> dispatcher;       // the turns; joins their threads when the last holder goes
  std::jthread start_worker;                    // what start-up handed aside that may still run (the scheduler's start)
  std::jthread library_warmup;                  // libcurl's, then libgit2's loading, beside the start-up
  std::optional<std::jthread> object_gc;        // last, so that it stops first

  bool object_gc_running() const { return object_gc.has_value(); }
  // Stops the collector and every download of the marketplace (an extension change waiting on the network
  // then fails at once instead of holding the install lock), and the turns: none starts any more, and the
  // running ones are cancelled (the dispatcher's shutdown).
  void shutdown();
};

[[nodiscard]] std::expected<EngineAssembly, BootstrapError> engine_bootstrap(BootstrapOptions options);

// Ends the process with `code` once the engine has stopped: the assembly is shut down (start-up's side work
// finished, its turns cancelled and their threads waited for, so that their rows are written and their session locks
// released; a running workspace snapshot stopped), and nothing is closed, joined or freed after that. Every commit is
// in the WAL already, and the next open reads it as after a kill; the idle threads and open connections hold nothing
// that is not, and the children they started are ended by their supervisors, or see their input close, when this
// process goes. What the caller still holds of the engine is left as a kill would leave it, which the next start
// recovers; a host that installed logging drops its guards first, so that their queues are written out. Under the
// sanitizers everything is closed and freed and the process leaves through exit(), so that leaks are still found.
[[noreturn]] void exit_after(EngineAssembly assembly, int code);

// "general" plus the names of the "agent:" roles (trimmed; empty and "general" skipped), sorted, unique.
std::vector<std::string> role_names(const config::AppConfig& config);

}  // namespace vantro::engine
