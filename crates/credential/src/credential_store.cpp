#include "vantro/credential/credential_store.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "text.hpp"
#include "vault_slot.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/common/kept_secrets.hpp"

namespace vantro::credential {
namespace {

struct EnvOverrides {
  std::shared_mutex mutex;
  std::map<std::string, std::string> table;
};

EnvOverrides& env_overrides() {
  static EnvOverrides overrides;
  return overrides;
}

std::optional<std::string> read_env_override(const std::string& name) {
  auto& overrides = env_overrides();
  std::shared_lock lock(overrides.mutex);
  const auto it = overrides.table.find(name);
  if (it == overrides.table.end()) return std::nullopt;
  return it->second;
}

constexpr std::string_view kAnthropic[] = {"ANTHROPIC_API_KEY"};
constexpr std::string_view kOpenAi[] = {"OPENAI_API_KEY"};
constexpr std::string_view kGemini[] = {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_GENERATIVE_AI_API_KEY"};
constexpr std::string_view kDeepSeek[] = {"DEEPSEEK_API_KEY"};
constexpr std::string_view kGlm[] = {"ZHIPUAI_API_KEY", "GLM_API_KEY"};
constexpr std::string_view kDashScope[] = {"DASHSCOPE_API_KEY"};
constexpr std::string_view kOpenRouter[] = {"OPENROUTER_API_KEY"};
constexpr std::string_view kFireworks[] = {"FIREWORKS_API_KEY"};
constexpr std::string_view kBedrock[] = {"AWS_SECRET_ACCESS_KEY"};

std::span<const std::string_view> vendor_variables(std::string_view provider_id) {
  if (provider_id == "anthropic") return kAnthropic;
  if (provider_id == "openai") return kOpenAi;
  if (provider_id == "gemini") return kGemini;
  if (provider_id == "deepseek") return kDeepSeek;
  if (provider_id == "glm") return kGlm;
  if (provider_id == "dashscope") return kDashScope;
  if (provider_id == "openrouter") return kOpenRouter;
  if (provider_id == "fireworks") return kFireworks;
  if (provider_id == "bedrock") return kBedrock;
  return {};
}

class ProcessCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> resolve(std::string_view reference_text) const override {
    return resolve_credential(reference_text);
  }
  bool is_present(const CredentialRef& reference) const override {
    return resolve_credential(reference.fmt()).has_value();
  }
  std::expected<void, CredentialError> set(std::string_view name, std::string_view secret) const override {
    return keyring_set(name, secret);
  }
  std::expected<void, CredentialError> remove(std::string_view name) const override { return keyring_delete(name); }
  std::optional<AwsCredentials> aws_credentials() const override { return credential::aws_credentials(); }
  VaultState vault_state() const override { return credential::vault_state(); }
};

}  // namespace

std::optional<std::string> read_env_nonempty(std::string_view variable) {
  auto value = common::kept_env(variable);
  if (!value) return std::nullopt;
  std::string text = std::move(*value);
  if (!detail::is_valid_utf8(text) || common::trim_unicode_white_space(text).empty()) return std::nullopt;
  return text;
}

std::expected<std::string, CredentialError> keyring_get(const CredentialRef& reference) {
  if (reference.source == CredentialSource::Env) {
    if (auto value = read_env_nonempty(reference.name)) return std::move(*value);
    if (auto value = read_env_override(reference.name)) return std::move(*value);
    return std::unexpected(CredentialError::NotSet{reference});
  }
  auto& slot = detail::vault_slot();
  std::shared_lock lock(slot.mutex);
  if (!slot.vault) return std::unexpected(CredentialError::NotSet{reference});
  if (auto value = slot.vault->get(reference.name)) return std::move(*value);
  return std::unexpected(CredentialError::NotSet{reference});
}

// Without an installed vault (a process that never starts the local engine) there is nowhere to
// write, and saying so beats writing somewhere that reads never look.
std::expected<void, CredentialError> keyring_set(std::string_view name, std::string_view secret) {
  auto& slot = detail::vault_slot();
  std::shared_lock lock(slot.mutex);
  if (!slot.vault)
    return std::unexpected(CredentialError::Unsupported{"set", CredentialRef::keyring(std::string(name)).fmt()});
  return slot.vault->set(name, secret);
}

std::expected<void, CredentialError> keyring_delete(std::string_view name) {
  auto& slot = detail::vault_slot();
  std::shared_lock lock(slot.mutex);
  if (!slot.vault)
    return std::unexpected(CredentialError::Unsupported{"delete", CredentialRef::keyring(std::string(name)).fmt()});
  return slot.vault->remove(name);
}

VaultState vault_state() {
  auto& slot = detail::vault_slot();
  std::shared_lock lock(slot.mutex);
  if (!slot.vault) return {};
  return slot.vault->state();
}

std::optional<std::string> resolve_credential(std::string_view reference_text) {
  auto reference = CredentialRef::parse(reference_text);
  if (!reference) return std::nullopt;
  auto value = keyring_get(*reference);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string provider_key_variable(std::string_view prefix, std::string_view provider_id) {
  std::string out(prefix);
  for (std::size_t i = 0; i < provider_id.size();) {
    const auto c = static_cast<unsigned char>(provider_id[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += common::ascii_upper(static_cast<char>(c));
    } else {
      out += '_';
    }
    // A character of several bytes becomes one underscore.
    std::size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    i += std::min(len, provider_id.size() - i);
  }
  out += "_API_KEY";
  return out;
}

std::vector<CredentialRef> provider_env_candidates(std::string_view provider_id, bool include_environment) {
  std::vector<CredentialRef> out;
  if (include_environment) {
    auto push_env = [&out](std::string name) {
      for (const auto& r : out)
        if (r.name == name) return;
      out.push_back(CredentialRef::env(std::move(name)));
    };
    push_env(provider_key_variable("VANTRO_", provider_id));
    for (const auto variable : vendor_variables(provider_id)) push_env(std::string(variable));
    push_env(provider_key_variable("", provider_id));
  }
  out.push_back(CredentialRef::keyring(std::string(provider_id)));
  return out;
}

std::optional<AwsCredentials> aws_credentials() {
  auto access_key_id = read_env_nonempty("AWS_ACCESS_KEY_ID");
  if (!access_key_id) return std::nullopt;
  auto secret_access_key = read_env_nonempty("AWS_SECRET_ACCESS_KEY");
  if (!secret_access_key) return std::nullopt;
  return AwsCredentials{std::move(*access_key_id), std::move(*secret_access_key),
                        read_env_nonempty("AWS_SESSION_TOKEN"), read_env_nonempty("AWS_REGION").value_or("us-east-1")};
}

void install_env_overrides(std::map<std::string, std::string> table) {
  auto& overrides = env_overrides();
  std::unique_lock lock(overrides.mutex);
  overrides.table.swap(table);
  lock.unlock();
  for (auto& [name, value] : table) detail::wipe(value);
}

std::shared_ptr<CredentialStore> make_credential_store() { return std::make_shared<ProcessCredentialStore>(); }

}  // namespace vantro::credential
