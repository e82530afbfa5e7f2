#include "vantro/engine/config_service.hpp"

#include <charconv>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "vantro/checkpoint/router.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/config/prices.hpp"
#include "vantro/config/write_config.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/engine/model_entries.hpp"
#include "vantro/engine/usage_service.hpp"
#include "vantro/telemetry/logging.hpp"
#include "reply_of.hpp"
#include "credential_candidates.hpp"

namespace vantro::engine {
namespace {

constexpr const char* kRevisionFile = "config-revision";

api::ProviderConfig provider_entry(const std::string& id, const config::ProviderSettings& provider,
                                   const std::set<std::string>& user_defined, bool auto_detect_env) {
  api::ProviderConfig entry;
  entry.provider_id = id;
  entry.sdk = provider.sdk;
  entry.base_url = provider.base_url;
  entry.guide_url = provider.guide_url;
  entry.has_credential = provider.has_credential;
  entry.credential_refs = provider_key_candidate_texts(id, auto_detect_env);
  entry.origin = user_defined.contains(id) ? api::ProviderOrigin::user : api::ProviderOrigin::builtin;
  return entry;
}

std::vector<api::ProviderConfig> provider_entries(const config::ProviderMap& providers,
                                                  const std::set<std::string>& user_defined, bool auto_detect_env) {
  std::vector<api::ProviderConfig> out;
  for (const auto& [id, provider] : providers)
    if (provider.enabled) out.push_back(provider_entry(id, provider, user_defined, auto_detect_env));
  return out;
}

transcript::ApiError config_update_conflict(std::uint64_t expected, std::uint64_t current) {
  return transcript::ApiError::conflict("config_revision_conflict",
                                        "配置已经被改过了（期望版本 " + std::to_string(expected) + "，当前 " +
                                            std::to_string(current) +
                                            "）。请重新打开设置页再改一次 —— 直接覆盖会把另一处刚写下的东西弄丢");
}

}  // namespace

namespace {

std::expected<ConfigSnapshot, config::ConfigError> snapshot_of(config::LoadedConfig loaded,
                                                               const credential::CredentialStore& creds) {
  auto present = [&](std::string_view id) {
    for (const auto& candidate : credential::provider_env_candidates(id, true))
      if (creds.is_present(candidate)) return true;
    return false;
  };
  auto assembled = config::assemble_config(std::move(loaded), present);
  if (auto valid = assembled.config.validate(); !valid) return std::unexpected(std::move(valid.error()));
  return ConfigSnapshot{std::move(assembled.config), std::move(assembled.warnings), 0};
}

// The bytes of files before an update wrote them, to put back when the update fails.
class FilesBefore {
 public:
  static std::expected<FilesBefore, config::ConfigError> read(std::vector<std::filesystem::path> paths) {
    FilesBefore out;
    for (auto& path : paths) {
      auto bytes = common::read_file_if_exists(path);
      if (!bytes) return std::unexpected(config::ConfigError::io(path, bytes.error().code));
      out.files_.emplace_back(std::move(path), std::move(*bytes));
    }
    return out;
  }

  void restore() const {
    for (const auto& [path, bytes] : files_) {
      auto now = common::read_file_if_exists(path);
      if (now && *now == bytes) continue;
      std::error_code ec;
      if (!bytes) {
        std::filesystem::remove(path, ec);
      } else if (auto written = common::write_file_atomic(path, *bytes); !written) {
        ec = written.error().code;
      }
      if (ec)
        telemetry::log(telemetry::Level::error, "vantro::engine",
                       "配置更新失败后放不回原文件 " + path.string() + "：" + ec.message());
    }
  }

 private:
  std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> files_;
};

// Revisions never go back: at the top of the range they stay put rather than wrap to 0.
std::uint64_t next_revision(std::uint64_t after) {
  if (after < std::numeric_limits<std::uint64_t>::max()) return after + 1;
  telemetry::log(telemetry::Level::warn, "vantro::engine",
                 "配置版本已到上限，不再递增；请检查状态目录中的 " + std::string(kRevisionFile));
  return after;
}

}  // namespace

std::expected<ConfigSnapshot, config::ConfigError> build_config_snapshot(const config::AppDirs& dirs,
                                                                         const credential::CredentialStore& creds) {
  auto loaded = config::load_config(dirs);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return snapshot_of(std::move(*loaded), creds);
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

ConfigService::ConfigService(ConfigSnapshot snapshot, config::AppDirs dirs,
                             std::shared_ptr<const credential::CredentialStore> creds,
                             std::shared_ptr<const state::StateDb> db,
                             std::shared_ptr<checkpoint::CheckpointRouter> checkpoints)
    : dirs_(std::move(dirs)), creds_(std::move(creds)), db_(std::move(db)), checkpoints_(std::move(checkpoints)) {
  snapshot.revision = next_revision(std::max(snapshot.revision, stored_config_revision(dirs_)));
  record_revision(snapshot.revision);
  if (checkpoints_) checkpoints_->apply_checkpoint_settings(snapshot.config.checkpoint);
  current_ = std::make_shared<const ConfigSnapshot>(std::move(snapshot));
}

// A revision that cannot be recorded only weakens the guard across a restart; the running engine keeps
// counting from memory.
void ConfigService::record_revision(std::uint64_t revision) const {
  if (auto written = common::write_file_atomic(dirs_.state_dir / kRevisionFile, std::to_string(revision)); !written)
    telemetry::log(telemetry::Level::warn, "vantro::engine", "记不下配置版本：" + written.error().message());
}

std::shared_ptr<const ConfigSnapshot> ConfigService::read_snapshot() const {
  std::shared_lock lock(mutex_);
  return current_;
}

std::expected<api::ConfigView, EngineError> ConfigService::apply_update() {
  std::lock_guard serial(update_mutex_);
  return rebuild();
}

// Under update_mutex_, so a reload that read the files before an update wrote them cannot install its
// older picture after the update's.
std::expected<api::ConfigView, EngineError> ConfigService::rebuild() {
  auto fresh = build_config_snapshot(dirs_, *creds_);
  if (!fresh) return std::unexpected(EngineError::config(std::move(fresh.error())));
  if (checkpoints_) checkpoints_->apply_checkpoint_settings(fresh->config.checkpoint);
  if (full_authorization_) full_authorization_->store(fresh->config.session.god_mode);
  std::shared_ptr<const ConfigSnapshot> installed;
  {
    std::unique_lock lock(mutex_);
    fresh->revision = next_revision(std::max(current_->revision, fresh->revision));
    record_revision(fresh->revision);
    current_ = std::make_shared<const ConfigSnapshot>(std::move(*fresh));
    installed = current_;
  }
  return load_engine_config(*installed);
}

api::ConfigView ConfigService::load_engine_config(const ConfigSnapshot& snapshot) const {
  std::set<std::string> user_defined;
  if (auto loaded = config::load_config(dirs_)) {
    if (loaded->config)
      for (const auto& [id, p] : loaded->config->providers) user_defined.insert(id);
    if (loaded->models)
      for (const auto& [id, p] : loaded->models->providers) user_defined.insert(id);
  }
  const config::AppConfig& c = snapshot.config;
  api::ConfigView view;
  view.providers = provider_entries(c.providers, user_defined, c.auto_detect_env);
  for (auto& entry : view.providers)
    entry.models = provider_model_entries(entry.provider_id, c.providers.at(entry.provider_id), c);
  if (c.default_model) view.default_model = std::string(*c.default_model);
  view.settings = api::SettingsView{c.session,  c.context, c.tools,  c.log,         c.checkpoint,
                                    c.worktree, c.cost,    c.limits, c.marketplace, c.auto_detect_env};
  view.llm_roles = c.llm_roles;
  view.global_path = (dirs_.config_dir / "config.yaml").string();
  view.models_path = (dirs_.config_dir / "models.yaml").string();
  view.warnings = snapshot.warnings;
  view.revision = snapshot.revision;
  return view;
}

std::expected<api::ProviderCatalog, EngineError> ConfigService::load_config_documents(
    const ConfigSnapshot& snapshot) const {
  auto loaded = config::load_config(dirs_);
  auto catalogue = config::builtin_catalogue();
  if (!catalogue) return std::unexpected(EngineError::config(std::move(catalogue.error())));
  const bool has_prices = loaded && !loaded->prices.prices.empty();
  if (has_prices) config::apply_price_snapshot(loaded->prices, catalogue->providers);
  const bool auto_detect_env = catalogue->auto_detect_env.value_or(snapshot.config.auto_detect_env);
  api::ProviderCatalog out;
  out.providers = provider_entries(catalogue->providers, {}, auto_detect_env);
  if (has_prices) {
    const bool parses = codec::read_json<codec::Timestamp>("\"" + loaded->prices.fetched_at + "\"").has_value();
    out.prices = api::PriceSnapshot{loaded->prices.source,
                                    parses ? loaded->prices.fetched_at : std::string("1970-01-01T00:00:00Z"),
                                    loaded->prices.prices.size()};
  }
  return out;
}

Reply<api::ConfigView> ConfigService::config_get() { return load_engine_config(*read_snapshot()); }

Reply<api::ConfigView> ConfigService::config_reload() { return reply_of(apply_update()); }

Reply<api::ConfigView> ConfigService::config_update(const api::ConfigUpdateReq& req) {
  std::lock_guard serial(update_mutex_);
  const std::uint64_t current = read_snapshot()->revision;
  if (req.expected_revision && *req.expected_revision != current)
    return std::unexpected(config_update_conflict(*req.expected_revision, current));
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
  config::ConfigChanges changes;
  auto set = [&](const char* key, const auto& section) {
    if (section) changes[key] = codec::to_document(*section);
  };
  if (req.default_model) {
    changes["default_model"] = std::nullopt;
    if (document.default_model) changes["default_model"] = codec::JsonDocument(std::string(*document.default_model));
  }
  set("session", req.session);
  set("context", req.context);
  set("tools", req.tools);
  set("log", req.log);
  set("checkpoint", req.checkpoint);
  set("worktree", req.worktree);
  set("cost", req.cost);
  set("limits", req.limits);
  set("llm_roles", req.llm_roles);
  auto before = FilesBefore::read({dirs_.config_dir / "config.yaml", dirs_.config_dir / "models.yaml"});
  if (!before) return std::unexpected(api_error_from(EngineError::config(std::move(before.error()))));
  auto written = config::write_config_yaml(dirs_.config_dir / "config.yaml", changes);
  // models.yaml carries the flag; config.yaml has no such key and would become unreadable with one.
  if (written && req.auto_detect_env) {
    const config::ConfigChanges flag{{"auto_detect_env", codec::JsonDocument(*req.auto_detect_env)}};
    written = config::write_config_yaml(dirs_.config_dir / "models.yaml", flag);
  }
  auto installed = written ? rebuild() : std::unexpected(EngineError::config(std::move(written.error())));
  // The line editor keeps hand-written text; where that text was in a form it cannot edit (flow style,
  // quoted keys, an end marker), the result does not load and the user's files are put back.
  if (!installed) before->restore();
  return reply_of(std::move(installed));
}

Reply<api::ConfigView> ConfigService::config_upsert_openai_compatible(const api::OpenAiCompatibleProviderReq&) {
  return std::unexpected(transcript::ApiError::not_wired("config_upsert_openai_compatible"));
}

Reply<api::ConfigView> ConfigService::config_remove_provider(const api::ConfigRemoveProviderReq&) {
  return std::unexpected(transcript::ApiError::not_wired("config_remove_provider"));
}

Reply<api::ProviderCatalog> ConfigService::config_catalog() {
  return reply_of(load_config_documents(*read_snapshot()));
}

Reply<api::ProviderCatalog> ConfigService::config_refresh_prices() {
  return std::unexpected(api_error_from(EngineError::invalid_argument("这个进程没有接 HTTP transport，刷不了价格")));
}

Reply<api::UsageSummary> ConfigService::usage_summary(const api::UsageSummaryReq& req) {
  return usage_summary_of(*db_, *read_snapshot(), req);
}

Reply<std::vector<api::QuotaStatus>> ConfigService::usage_quotas() {
  return usage_quotas_of(*db_, *read_snapshot(), db_->clock().now());
}

}  // namespace vantro::engine
