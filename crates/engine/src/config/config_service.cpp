#include "vantro/engine/config_service.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "config_change.hpp"
#include "credentials/credential_candidates.hpp"
#include "env_providers.hpp"
#include "reply_of.hpp"
#include "vantro/checkpoint/router.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/config/config_commit.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/config/prices.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/engine/model_entries.hpp"
#include "vantro/engine/usage_service.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {
namespace {

constexpr const char* kRevisionFile = "config-revision";

std::expected<ConfigSnapshot, config::ConfigError> snapshot_of(config::LoadedConfig loaded,
                                                               const credential::CredentialStore& creds) {
  auto present = [&](std::string_view id) {
    for (const auto& candidate : credential::provider_env_candidates(id, true))
      if (creds.is_present(candidate)) return true;
    return false;
  };
  auto assembled = config::assemble_config(std::move(loaded), present);
  if (auto valid = assembled.config.validate(); !valid) return std::unexpected(std::move(valid.error()));
  return ConfigSnapshot{std::move(assembled.config), std::move(assembled.warnings), 0, 0};
}

// The build itself; the caller holds the folder lock, so no half-finished change is read.
// What the starter step did, as warnings after the build's own: one per file written, or its failure.
std::vector<std::string> starter_warnings(
    const std::expected<std::vector<std::filesystem::path>, config::ConfigError>& written) {
  if (!written) return {"写不了默认配置（不影响运行）：" + written.error().message()};
  std::vector<std::string> out;
  for (const auto& path : *written) out.push_back("已写入默认配置 " + path.string());
  return out;
}

std::expected<ConfigSnapshot, config::ConfigError> build_locked(const config::AppDirs& dirs,
                                                                const credential::CredentialStore& creds) {
  // Starter files never stop the build: their outcome only becomes warnings once it succeeded.
  const auto written = config::ensure_config_templates(dirs);
  const std::uint64_t digest = config_files_digest(dirs);
  auto loaded = config::load_config(dirs);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const bool detect = !loaded->models || !loaded->models->auto_detect_env || *loaded->models->auto_detect_env;
  if (detect) {
    auto detected = detect_env_providers();
    if (!detected.empty()) {
      if (!loaded->models) loaded->models.emplace();
      lay_under_user_entries(loaded->models->providers, std::move(detected));
    }
  }
  auto snapshot = snapshot_of(std::move(*loaded), creds);
  if (!snapshot) return snapshot;
  snapshot->files_digest = digest;
  for (auto& warning : starter_warnings(written)) snapshot->warnings.push_back(std::move(warning));
  return snapshot;
}

// Revisions never go back: at the top of the range they stay put rather than wrap to 0.
std::uint64_t next_revision(std::uint64_t after) {
  if (after < std::numeric_limits<std::uint64_t>::max()) return after + 1;
  telemetry::log(telemetry::Level::warn, kEngineLogTarget,
                 "配置版本已到上限，不再递增；请检查状态目录中的 " + std::string(kRevisionFile));
  return after;
}

api::ProviderConfig provider_entry(const std::string& id, const config::ProviderSettings& provider,
                                   const std::set<std::string>& user_defined, bool auto_detect_env) {
  api::ProviderConfig entry;
  entry.provider_id = id;
  entry.sdk = provider.sdk.value_or(config::Sdk::OpenAiChat);
  entry.base_url = provider.base_url;
  entry.guide_url = provider.guide_url;
  entry.generic = provider.generic;
  entry.wiring = provider.wiring;
  entry.default_params = provider.default_params;
  entry.quotas = provider.quotas;
  entry.has_credential = provider.has_credential;
  entry.credential_refs = provider_key_candidate_texts(id, auto_detect_env);
  entry.origin = user_defined.contains(id) ? api::ProviderOrigin::user : api::ProviderOrigin::builtin;
  return entry;
}

// A section equal to its default leaves the file, which then falls back to the default.
template <class Section>
std::optional<config::JsonValue> section_value(const Section& section) {
  if (section == Section{}) return std::nullopt;
  return codec::to_document(section);
}

}  // namespace

std::vector<api::ProviderConfig> provider_view_entries(const config::AppConfig& config,
                                                       const std::set<std::string>& user_defined,
                                                       bool auto_detect_env) {
  std::vector<api::ProviderConfig> out;
  for (const auto& [id, provider] : config.providers) {
    if (!provider.enabled) continue;
    auto entry = provider_entry(id, provider, user_defined, auto_detect_env);
    entry.models = provider_model_entries(id, provider, config);
    out.push_back(std::move(entry));
  }
  return out;
}

std::uint64_t config_files_digest(const config::AppDirs& dirs) {
  std::uint64_t digest = 1469598103934665603ull;
  for (const auto& path :
       {dirs.config_dir / "config.yaml", dirs.config_dir / "models.yaml", dirs.data_dir / "prices.json"}) {
    auto bytes = common::read_file_if_exists(path);
    std::string_view text = !bytes ? "\x01"
                                     "unreadable"
                                   : (*bytes ? std::string_view(**bytes)
                                             : "\x02"
                                               "absent");
    digest = (digest ^ std::hash<std::string_view>{}(text)) * 1099511628211ull;
  }
  return digest;
}

std::expected<ConfigSnapshot, config::ConfigError> build_config_snapshot(const config::AppDirs& dirs,
                                                                         const credential::CredentialStore& creds) {
  // A change another process left half done is finished before anything is read.
  auto lock = config::ConfigFolderLock::take(dirs.config_dir);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return build_locked(dirs, creds);
}

std::uint64_t stored_config_revision(const config::AppDirs& dirs) {
  auto text = common::read_file_if_exists(dirs.state_dir / kRevisionFile);
  if (!text || !*text) return 0;
  std::uint64_t value = 0;
  const std::string& s = **text;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A count too large to read is still a count that was handed out: falling back to 0 would move backwards.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  return ec == std::errc{} ? value : 0;
}

std::optional<std::string> optional_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = common::trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void apply_config_update(config::ConfigFile& document, const api::ConfigUpdateReq& request) {
  if (request.default_model) {
    auto model = optional_trimmed(request.default_model);
    if (model) document.default_model = config::Text{std::move(*model)};
    else document.default_model.reset();
  }
  if (request.session) document.session = request.session;
  if (request.context) document.context = request.context;
  if (request.tools) document.tools = request.tools;
  if (request.log) document.log = request.log;
  if (request.checkpoint) document.checkpoint = request.checkpoint;
  if (request.worktree) document.worktree = request.worktree;
  if (request.cost) document.cost = request.cost;
  if (request.limits) document.limits = request.limits;
  if (request.llm_roles) document.llm_roles = *request.llm_roles;
}

ConfigChangeSet config_update_changes(const config::ConfigFile& document, const api::ConfigUpdateReq& request) {
  ConfigChangeSet out;
  auto& file = out["config.yaml"];
  auto set = [&](const char* key, const auto& section) {
    if (section) file[key] = section_value(*section);
  };
  if (request.default_model) {
    file["default_model"] = std::nullopt;
    if (document.default_model) file["default_model"] = codec::JsonDocument(std::string(*document.default_model));
  }
  set("session", request.session);
  set("context", request.context);
  set("tools", request.tools);
  set("log", request.log);
  set("checkpoint", request.checkpoint);
  set("worktree", request.worktree);
  set("cost", request.cost);
  set("limits", request.limits);
  if (request.llm_roles)
    file["llm_roles"] =
        request.llm_roles->empty() ? std::nullopt : std::optional(codec::to_document(*request.llm_roles));
  // models.yaml carries the flag; config.yaml has no such key and would become unreadable with one.
  if (request.auto_detect_env)
    out["models.yaml"]["auto_detect_env"] =
        *request.auto_detect_env ? std::nullopt : std::optional(codec::JsonDocument(false));
  return out;
}

ConfigService::Change::Change(std::unique_lock<std::mutex> serial, config::ConfigFolderLock folder)
    : serial_(std::move(serial)), folder_(std::move(folder)) {}

ConfigService::Change::~Change() = default;
ConfigService::Change::Change(Change&&) noexcept = default;

ConfigService::ConfigService(ConfigSnapshot snapshot, config::AppDirs dirs,
                             std::shared_ptr<const credential::CredentialStore> creds,
                             std::shared_ptr<const state::StateDb> db,
                             std::shared_ptr<checkpoint::CheckpointRouter> checkpoints, const Beside& beside)
    : dirs_(std::move(dirs)), creds_(std::move(creds)), db_(std::move(db)), checkpoints_(std::move(checkpoints)) {
  snapshot.revision = next_revision(std::max(snapshot.revision, stored_config_revision(dirs_)));
  auto record = [this, revision = snapshot.revision] { record_revision(revision); };
  if (beside) {
    first_record_beside_ = beside(record);
  } else {
    try {
      first_record_ = std::jthread(record);
    } catch (const std::system_error&) {
      record();
    }
  }
  if (checkpoints_) checkpoints_->apply_checkpoint_settings(snapshot.config.checkpoint);
  current_ = std::make_shared<const ConfigSnapshot>(std::move(snapshot));
}

// A revision that cannot be recorded only weakens the guard across a restart; the running engine keeps
// counting from memory.
void ConfigService::record_revision(std::uint64_t revision) const {
  if (revision_seam_) revision_seam_();
  if (auto written = common::write_file_atomic(dirs_.state_dir / kRevisionFile, std::to_string(revision)); !written)
    telemetry::log(telemetry::Level::warn, kEngineLogTarget, "记不下配置版本：" + written.error().message());
}

ConfigService::~ConfigService() { settle_first_record(); }

void ConfigService::settle_first_record() const {
  std::lock_guard lock(first_record_mutex_);
  if (first_record_.joinable()) first_record_.join();
  if (first_record_beside_.valid()) first_record_beside_.wait();
}

std::shared_ptr<const ConfigSnapshot> ConfigService::read_snapshot() const {
  std::shared_lock lock(mutex_);
  return current_;
}

std::expected<ConfigService::Change, transcript::ApiError> ConfigService::begin_change(
    std::optional<std::uint64_t> expected, bool long_message) {
  std::unique_lock serial(update_mutex_);
  auto folder = config::ConfigFolderLock::take(dirs_.config_dir);
  if (!folder) return std::unexpected(api_error_from(EngineError::config(std::move(folder.error()))));
  // Files changed by another process or by hand: the revision moves on before it is compared, so a caller
  // who saw the older picture is refused instead of writing over what it never saw.
  if (config_files_digest(dirs_) != read_snapshot()->files_digest) {
    if (auto caught = rebuild(); !caught)
      telemetry::log(telemetry::Level::warn, kEngineLogTarget,
                     "配置文件在别处被改过，但重建失败：" + caught.error().message());
  }
  const std::uint64_t current = read_snapshot()->revision;
  if (expected && *expected != current) {
    std::string text =
        "配置已经被改过了（期望版本 " + std::to_string(*expected) + "，当前 " + std::to_string(current) + "）";
    if (long_message) text += "。请重新打开设置页再改一次 —— 直接覆盖会把另一处刚写下的东西弄丢";
    return std::unexpected(transcript::ApiError::conflict("engine_state_conflict", std::move(text)));
  }
  return Change(std::move(serial), std::move(*folder));
}

std::expected<api::ConfigView, EngineError> ConfigService::apply_update() {
  std::lock_guard serial(update_mutex_);
  auto folder = config::ConfigFolderLock::take(dirs_.config_dir);
  if (!folder) return std::unexpected(EngineError::config(std::move(folder.error())));
  return rebuild();
}

// Under both locks, so a reload that read the files before an update wrote them cannot install its older
// picture after the update's, and the revision is unique among the processes sharing the home.
std::expected<api::ConfigView, EngineError> ConfigService::rebuild() {
  settle_first_record();
  auto fresh = build_locked(dirs_, *creds_);
  if (!fresh) return std::unexpected(EngineError::config(std::move(fresh.error())));
  if (checkpoints_) checkpoints_->apply_checkpoint_settings(fresh->config.checkpoint);
  if (full_authorization_) full_authorization_->store(fresh->config.session.god_mode);
  // Only a change under the update lock replaces the snapshot, so its revision and the file are settled before
  // the swap: readers never wait for the disk.
  fresh->revision =
      next_revision(std::max({read_snapshot()->revision, fresh->revision, stored_config_revision(dirs_)}));
  record_revision(fresh->revision);
  auto installed = std::make_shared<const ConfigSnapshot>(std::move(*fresh));
  {
    std::unique_lock lock(mutex_);
    current_ = installed;
  }
  return config_view_of(*installed);
}

api::ConfigView ConfigService::config_view_of(const ConfigSnapshot& snapshot) const {
  settle_first_record();
  std::set<std::string> user_defined;
  if (auto loaded = config::load_config(dirs_)) {
    if (loaded->config)
      for (const auto& [id, p] : loaded->config->providers) user_defined.insert(id);
    if (loaded->models)
      for (const auto& [id, p] : loaded->models->providers) user_defined.insert(id);
  }
  const config::AppConfig& c = snapshot.config;
  api::ConfigView view;
  view.providers = provider_view_entries(c, user_defined, c.auto_detect_env);
  if (c.default_model) view.default_model = std::string(*c.default_model);
  view.settings = api::SettingsView{c.session, c.context, c.tools,          c.log, c.checkpoint, c.worktree,
                                    c.cost,    c.limits,  c.auto_detect_env};
  view.llm_roles = c.llm_roles;
  view.global_path = common::utf8_lossy((dirs_.config_dir / "config.yaml").string());
  view.models_path = common::utf8_lossy((dirs_.config_dir / "models.yaml").string());
  view.warnings = snapshot.warnings;
  view.revision = snapshot.revision;
  return view;
}

Reply<api::ConfigView> ConfigService::config_get() { return config_view_of(*read_snapshot()); }

Reply<api::ConfigView> ConfigService::config_reload() { return reply_of(apply_update()); }

Reply<api::ConfigView> ConfigService::config_update(const api::ConfigUpdateReq& req) {
  auto change = begin_change(req.expected_revision, true);
  if (!change) return std::unexpected(std::move(change.error()));
  const bool was_full = read_snapshot()->config.session.god_mode;
  const bool turns_full_on = req.session && req.session->god_mode && !was_full;
  if (turns_full_on && !req.confirm_god_mode)
    return std::unexpected(api_error_from(EngineError::invalid_argument(
        "打开完全授权（session.god_mode）需要在同一请求里带上 confirm_god_mode: true；配置没有改动")));
  auto loaded = config::load_config(dirs_);
  if (!loaded) return std::unexpected(api_error_from(EngineError::config(std::move(loaded.error()))));
  config::ConfigFile document = loaded->config.value_or(config::ConfigFile{});
  apply_config_update(document, req);
  // Refused before writing: a file the validator rejects would stop the next start.
  loaded->config = document;
  if (req.auto_detect_env) {
    if (!loaded->models) loaded->models.emplace();
    loaded->models->auto_detect_env = *req.auto_detect_env;
  }
  if (auto valid = snapshot_of(std::move(*loaded), *creds_); !valid)
    return std::unexpected(api_error_from(EngineError::config(std::move(valid.error()))));
  if (auto written = config::write_config_files(change->folder(), config_update_changes(document, req)); !written)
    return std::unexpected(api_error_from(EngineError::config(std::move(written.error()))));
  auto installed = rebuild();
  if (installed && turns_full_on)
    telemetry::log(telemetry::Level::warn, kEngineLogTarget,
                   "完全授权（session.god_mode）已由 config_update 打开，调用方已确认");
  return reply_of(std::move(installed));
}

Reply<api::UsageSummary> ConfigService::usage_summary(const api::UsageSummaryReq& req) {
  return usage_summary_of(*db_, *read_snapshot(), req);
}

Reply<std::vector<api::QuotaStatus>> ConfigService::usage_quotas() {
  return usage_quotas_of(*db_, *read_snapshot(), db_->clock().now());
}

}  // namespace vantro::engine
