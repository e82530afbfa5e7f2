// The credential and factory step of a model selection, and the reuse of the clients it builds.

#include "vantro/common/digest.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/agent/round_records.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/llm/factory.hpp"

namespace vantro::engine {
namespace {

const char* const kAwsPair = "AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY";

bool is_bedrock(const config::ResolvedModel& model) { return model.kind.sdk == config::Sdk::Bedrock; }

// A digest of what the client was built with: the cache must not keep the secrets themselves.
std::string fingerprint(std::string_view key, const std::optional<credential::AwsCredentials>& aws) {
  std::string material(key);
  if (aws) {
    for (const auto* part : {&aws->access_key_id, &aws->secret_access_key, &aws->region}) {
      material += '\0';
      material += *part;
    }
    material += '\0';
    material += aws->session_token.value_or("");
  }
  return common::sha256_hex(material);
}

struct ClientSecrets {
  std::string key;
  std::optional<credential::AwsCredentials> aws;  // Bedrock only
};

std::expected<ClientSecrets, EngineError> secrets_of(const config::ResolvedModel& model, std::string_view reference,
                                                     const credential::CredentialStore& credentials) {
  auto key = model_key(model, reference, credentials);
  if (!key) return std::unexpected(std::move(key.error()));
  ClientSecrets out{std::move(*key), std::nullopt};
  if (is_bedrock(model)) {
    out.aws = credentials.aws_credentials();
    if (!out.aws) return std::unexpected(EngineError::credential_missing(std::string(reference), kAwsPair));
  }
  return out;
}

std::expected<llm::ModelProviderPtr, EngineError> make_client(const config::ResolvedModel& model, ClientSecrets secrets,
                                                              std::shared_ptr<llm::Transport> transport) {
  auto provider =
      llm::build_model_provider(model, std::move(secrets.key), std::move(secrets.aws), std::move(transport));
  if (!provider) return std::unexpected(EngineError::invalid_argument(provider.error().message));
  return std::move(*provider);
}

}  // namespace

store::UsageEvent usage_event_of(const RoutedModel& model, const llm::UsageReport& report,
                                 const common::SessionId& session, const std::optional<common::TurnId>& turn,
                                 const common::RoundId& round, const common::Purpose& purpose) {
  auto count = [](std::uint64_t n) { return static_cast<std::int64_t>(n); };
  auto maybe = [&](const std::optional<std::uint64_t>& n) {
    return n ? std::optional<std::int64_t>(count(*n)) : std::nullopt;
  };
  store::UsageEvent event;
  event.session_id = session;
  event.turn_id = turn;
  event.round_id = round;
  event.purpose = purpose;
  event.model_ref = model.reference();
  event.input = count(report.input);
  event.output = count(report.output);
  event.cache_read = maybe(report.cache_read);
  event.cache_write = maybe(report.cache_write);
  event.reasoning = maybe(report.reasoning);
  if (auto cost = agent::call_cost(report, model.model.pricing))
    event = store::UsageEvent::with_cost(std::move(event), cost->amount, cost->currency, cost->source);
  return event;
}

std::expected<std::string, EngineError> model_key(const config::ResolvedModel& model, std::string_view reference,
                                                  const credential::CredentialStore& credentials) {
  for (const auto& ref : model.credential_refs)
    if (auto value = credentials.resolve(ref)) return std::move(*value);
  std::string refs;
  for (const auto& ref : model.credential_refs) {
    if (!refs.empty()) refs += " 或 ";
    refs += ref;
  }
  return std::unexpected(EngineError::credential_missing(std::string(reference), std::move(refs)));
}

std::expected<llm::ModelProviderPtr, EngineError> build_model_client(const config::ResolvedModel& model,
                                                                     std::string_view reference,
                                                                     const credential::CredentialStore& credentials,
                                                                     std::shared_ptr<llm::Transport> transport) {
  auto secrets = secrets_of(model, reference, credentials);
  if (!secrets) return std::unexpected(std::move(secrets.error()));
  return make_client(model, std::move(*secrets), std::move(transport));
}

std::expected<llm::ModelProviderPtr, EngineError> Router::client_for(const config::ResolvedModel& model,
                                                                     const std::string& reference,
                                                                     std::uint64_t revision) const {
  auto secrets = secrets_of(model, reference, *credentials_);
  if (!secrets) return std::unexpected(std::move(secrets.error()));
  const auto cache_key = reference + '\n' + fingerprint(secrets->key, secrets->aws);
  {
    std::lock_guard lock(clients_mutex_);
    if (clients_revision_ != revision) {
      clients_.clear();
      clients_revision_ = revision;
    }
    if (auto it = clients_.find(cache_key); it != clients_.end()) return it->second;
  }
  auto client = make_client(model, std::move(*secrets), transport_);
  if (!client) return client;
  std::lock_guard lock(clients_mutex_);
  if (clients_revision_ == revision) clients_.emplace(cache_key, *client);
  return client;
}

}  // namespace vantro::engine
