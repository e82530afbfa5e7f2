// The settings page's own providers: add or change one (and one of its models), remove one or a model.
// Only the user's models.yaml is edited; the built-in catalogue is read to refuse its ids, never copied.

#include <curl/curl.h>

#include <memory>

#include "config_change.hpp"
#include "reply_of.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/plugin_servers.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/engine/model_entries.hpp"

namespace vantro::engine {
namespace {

transcript::ApiError edit_refused(std::string text) {
  return api_error_from(EngineError::invalid_argument(std::move(text)));
}

std::string trimmed(std::string_view text) { return std::string(common::trim_unicode_white_space(text)); }

bool is_provider_id(std::string_view id) {
  if (id.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id.front())) return false;
  for (char c : id.substr(1))
    if (!lower_or_digit(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

// The base URL as stored (trimmed, trailing slashes dropped), or the refusal. API keys go along with every
// request to it, so plain http is only for this machine.
std::expected<std::string, transcript::ApiError> checked_base_url(const std::optional<std::string>& requested) {
  std::string url = trimmed(requested.value_or(""));
  while (url.ends_with('/')) url.pop_back();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return std::unexpected(edit_refused("base URL 无效：out of memory"));
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(edit_refused("base URL 无效：" + std::string(curl_url_strerror(rc))));
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text) out = text;
    curl_free(text);
    return out;
  };
  const std::string scheme = common::ascii_lower(part(CURLUPART_SCHEME));
  if ((scheme != "http" && scheme != "https") || part(CURLUPART_HOST).empty())
    return std::unexpected(edit_refused("base URL 必须是完整的 http:// 或 https:// 地址"));
  if (scheme == "http" && !common::is_loopback_http(common::ascii_lower(url)))
    return std::unexpected(
        edit_refused("base URL 用 http:// 只能指向本机（localhost、127.x.x.x、[::1]）；其他地址请用 https://，免得 API "
                     "key 明文上网"));
  return url;
}

// A provider map as the `providers` value of models.yaml.
std::expected<ConfigChangeSet, transcript::ApiError> providers_change(const config::ProviderMap& providers) {
  auto value = codec::try_to_document(providers);
  if (!value) return std::unexpected(edit_refused("provider 序列化失败：" + value.error().message()));
  ConfigChangeSet out;
  out["models.yaml"]["providers"] = std::move(*value);
  return out;
}

transcript::ApiError not_the_users(std::string text) {
  // Its own code, so the reason reaches the user instead of a generic "not found".
  auto error = transcript::ApiError::invalid_argument("config_provider_not_user_defined", std::move(text));
  error.category = transcript::ErrorCategory::NotFound;
  return error;
}

}  // namespace

Reply<api::ConfigView> ConfigService::config_upsert_openai_compatible(const api::OpenAiCompatibleProviderReq& req) {
  auto change = begin_change(req.expected_revision, false);
  if (!change) return std::unexpected(std::move(change.error()));
  const std::string id = trimmed(req.provider_id);
  if (!is_provider_id(id))
    return std::unexpected(edit_refused("provider id 只能包含小写字母、数字、-、_、.，且必须以字母或数字开头"));
  const auto model_id = optional_trimmed(req.model_id);
  if ((req.context_window && *req.context_window == 0) || (req.max_output_tokens && *req.max_output_tokens == 0))
    return std::unexpected(edit_refused("token 数必须大于 0"));
  auto base_url = checked_base_url(req.base_url);
  if (!base_url) return std::unexpected(std::move(base_url.error()));

  auto loaded = config::load_config(dirs_);
  if (!loaded) return std::unexpected(api_error_from(EngineError::config(std::move(loaded.error()))));
  config::ProviderMap user = loaded->models ? loaded->models->providers : config::ProviderMap{};
  auto catalogue = config::builtin_model_catalogue();
  if (!catalogue) return std::unexpected(api_error_from(EngineError::config(std::move(catalogue.error()))));
  const bool builtin = catalogue->providers.contains(id);
  const auto held = user.find(id);
  if (req.create_scope == api::CreateScope::provider) {
    if (held != user.end() || builtin)
      return std::unexpected(
          transcript::ApiError::conflict("engine_state_conflict", "provider " + id + " 已存在；名称不能重复"));
  } else if (req.create_scope == api::CreateScope::model) {
    if (!model_id) return std::unexpected(edit_refused("新增模型必须带 model_id"));
    if (held == user.end()) return std::unexpected(edit_refused("只能向你自己声明过的 provider 添加模型：" + id));
    if (held->second.models.contains(*model_id))
      return std::unexpected(transcript::ApiError::conflict("engine_state_conflict",
                                                            "模型 " + id + ":" + *model_id + " 已存在；名称不能重复"));
  } else if (builtin && held == user.end()) {
    return std::unexpected(edit_refused(id + " 是内置 provider；请换一个自定义 id，避免把内置目录冻结到用户配置"));
  }

  config::ProviderSettings entry =
      provider_entry_or_default(held == user.end() ? std::nullopt : std::optional(held->second));
  entry.sdk = req.sdk ? req.sdk : (entry.sdk ? entry.sdk : std::optional(config::Sdk::OpenAiGeneric));
  entry.base_url = *base_url;
  if (entry.sdk != config::Sdk::OpenAiGeneric) entry.generic.reset();
  else if (req.generic) entry.generic = req.generic;
  if (req.wiring) entry.wiring = *req.wiring;
  if (req.provider_default_params) entry.default_params = *req.provider_default_params;

  if (model_id) {
    auto node = entry.models.extract(*model_id);
    config::ModelSettings model = node ? std::move(node.mapped()) : config::ModelSettings{};
    model.wire_model = optional_trimmed(req.wire_model);
    model.display_name = optional_trimmed(req.display_name);
    model.pricing = req.pricing;
    model.tier = req.tier;
    if (req.context_window) model.context_window = req.context_window;
    if (req.max_output_tokens) model.max_output_tokens = req.max_output_tokens;
    if (req.model_default_params) model.default_params = *req.model_default_params;
    if (req.no_think_params) model.no_think_params = *req.no_think_params;
    if (req.vision) model.vision = req.vision;
    if (req.thinking) model.thinking = req.thinking;
    entry.models.insert_or_assign(*model_id, std::move(model));
  }

  // The changed model (or the entry's first) must resolve, or the next start would not load.
  if (!entry.models.empty()) {
    const auto snapshot = read_snapshot();
    const auto& checked = model_id ? *entry.models.find(*model_id) : *entry.models.begin();
    std::vector<std::string> warnings;
    auto resolved = config::AppConfig::materialise(id, entry, checked.first, checked.second,
                                                   snapshot->config.layer_count, snapshot->config.context.compact_ratio,
                                                   snapshot->config.auto_detect_env, {}, warnings);
    if (!resolved) return std::unexpected(api_error_from(EngineError::config(std::move(resolved.error()))));
  }

  user.insert_or_assign(id, std::move(entry));
  auto changes = providers_change(user);
  if (!changes) return std::unexpected(std::move(changes.error()));
  if (auto written = config::write_config_files(change->folder(), *changes); !written)
    return std::unexpected(api_error_from(EngineError::config(std::move(written.error()))));
  return reply_of(rebuild());
}

Reply<api::ConfigView> ConfigService::config_remove_provider(const api::ConfigRemoveProviderReq& req) {
  auto change = begin_change(req.expected_revision, false);
  if (!change) return std::unexpected(std::move(change.error()));
  const std::string id = trimmed(req.provider_id);
  auto loaded = config::load_config(dirs_);
  if (!loaded) return std::unexpected(api_error_from(EngineError::config(std::move(loaded.error()))));
  config::ProviderMap user = loaded->models ? loaded->models->providers : config::ProviderMap{};
  const auto held = user.find(id);
  if (req.model_id) {
    const std::string model_id = trimmed(*req.model_id);
    if (held == user.end())
      return std::unexpected(not_the_users(id + " 不在你自己的配置里 —— 内置 provider 的模型删不掉"));
    if (held->second.models.erase(model_id) == 0) return std::unexpected(not_the_users(id + " 下没有模型 " + model_id));
  } else {
    if (held == user.end())
      return std::unexpected(not_the_users(id + " 不在你自己的配置里 —— 内置 provider 删不掉（要让它消失请停用它）"));
    user.erase(held);
  }
  auto changes = providers_change(user);
  if (!changes) return std::unexpected(std::move(changes.error()));
  if (auto written = config::write_config_files(change->folder(), *changes); !written)
    return std::unexpected(api_error_from(EngineError::config(std::move(written.error()))));
  return reply_of(rebuild());
}

}  // namespace vantro::engine
