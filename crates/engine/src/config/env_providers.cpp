#include "env_providers.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "vantro/common/utf8.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/credential/credential_store.hpp"

namespace vantro::engine {
namespace {

struct Row {
  std::string_view id;
  config::Sdk sdk;
  std::vector<std::string_view> variables;
  std::optional<std::string_view> guide_url;
};

const std::vector<Row>& detection_table() {
  static const std::vector<Row> rows{
      {"openai", config::Sdk::OpenAiChat, {"OPENAI_API_KEY"}, std::nullopt},
      {"anthropic", config::Sdk::Anthropic, {"ANTHROPIC_API_KEY"}, std::nullopt},
      {"deepseek", config::Sdk::DeepSeek, {"DEEPSEEK_API_KEY"}, std::nullopt},
      {"gemini",
       config::Sdk::Gemini,
       {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_GENERATIVE_AI_API_KEY"},
       std::nullopt},
      {"openrouter", config::Sdk::OpenRouter, {"OPENROUTER_API_KEY"}, std::nullopt},
      {"dashscope", config::Sdk::DashScope, {"DASHSCOPE_API_KEY"}, std::nullopt},
      {"glm", config::Sdk::Glm, {"ZHIPUAI_API_KEY", "GLM_API_KEY"}, std::nullopt},
      {"fireworks",
       config::Sdk::Fireworks,
       {"FIREWORKS_API_KEY"},
       "https://docs.fireworks.ai/getting-started/quickstart"},
  };
  return rows;
}

constexpr std::string_view kAwsKeysGuide =
    "https://docs.aws.amazon.com/IAM/latest/UserGuide/id_credentials_access-keys.html";

bool counts(std::string_view variable) { return credential::read_env_nonempty(variable).has_value(); }

// The region goes into a host name: only what AWS region names are made of.
bool is_region_name(std::string_view region) {
  if (region.empty()) return false;
  for (char c : region)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

std::vector<std::pair<std::string, config::ProviderSettings>> detect_env_providers() {
  std::vector<std::pair<std::string, config::ProviderSettings>> out;
  for (const auto& row : detection_table()) {
    if (config::is_builtin_provider_id(row.id)) continue;
    for (auto variable : row.variables) {
      if (!counts(variable)) continue;
      config::ProviderSettings entry;
      entry.sdk = row.sdk;
      if (row.guide_url) entry.guide_url = std::string(*row.guide_url);
      out.emplace_back(std::string(row.id), std::move(entry));
      break;
    }
  }
  if (counts("AWS_ACCESS_KEY_ID") && counts("AWS_SECRET_ACCESS_KEY")) {
    config::ProviderSettings entry;
    entry.sdk = config::Sdk::Bedrock;
    entry.guide_url = std::string(kAwsKeysGuide);
    if (const char* region = std::getenv("AWS_REGION"); region && is_region_name(region))
      entry.base_url = "https://bedrock-runtime." + std::string(region) + ".amazonaws.com";
    out.emplace_back("bedrock", std::move(entry));
  }
  return out;
}

void lay_under_user_entries(config::ProviderMap& user,
                            std::vector<std::pair<std::string, config::ProviderSettings>> detected) {
  for (auto& [id, entry] : detected) {
    auto it = user.find(id);
    if (it != user.end()) {
      entry.merge(std::move(it->second));
      it->second = std::move(entry);
    } else {
      user.emplace(id, std::move(entry));
    }
  }
}

}  // namespace vantro::engine
