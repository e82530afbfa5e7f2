// Listing, storing, forgetting and verifying provider keys.

#include "vantro/engine/credential_service.hpp"

#include <atomic>
#include <set>

#include "deadline.hpp"
#include "limits.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/llm/factory.hpp"
#include "vantro/llm/transport.hpp"
#include "reply_of.hpp"
#include "credential_candidates.hpp"

namespace vantro::engine {
namespace {

std::string hint_of(std::string_view value) {
  // The last four characters, counted by their first bytes so none is cut.
  std::size_t start = value.size();
  for (int chars = 0; start > 0 && chars < 4;) {
    --start;
    if ((static_cast<unsigned char>(value[start]) & 0xC0) != 0x80) ++chars;
  }
  return "\u2026" + std::string(value.substr(start));
}

// Ends each body after `limit` bytes and says so through `cut`.
class CappedTransport final : public llm::Transport {
 public:
  CappedTransport(std::shared_ptr<llm::Transport> inner, std::size_t limit, std::shared_ptr<std::atomic<bool>> cut)
      : inner_(std::move(inner)), limit_(limit), cut_(std::move(cut)) {}

  std::expected<llm::ByteStreamPtr, llm::LlmError> post_stream(llm::HttpRequest request,
                                                               std::stop_token stop) override {
    auto body = inner_->post_stream(std::move(request), stop);
    if (!body) return body;
    return std::make_unique<Capped>(std::move(*body), limit_, cut_);
  }
  std::expected<std::string, llm::LlmError> get(std::string_view url, std::stop_token stop) override {
    return inner_->get(url, stop);
  }

 private:
  class Capped final : public llm::ByteStream {
   public:
    Capped(llm::ByteStreamPtr inner, std::size_t left, std::shared_ptr<std::atomic<bool>> cut)
        : inner_(std::move(inner)), left_(left), cut_(std::move(cut)) {}
    std::optional<std::expected<std::string, llm::LlmError>> next() override {
      if (left_ == 0) {
        cut_->store(true);
        return std::nullopt;
      }
      auto item = inner_->next();
      if (item && *item) {
        if ((*item)->size() > left_) (*item)->resize(left_);
        left_ -= (*item)->size();
      }
      return item;
    }

   private:
    llm::ByteStreamPtr inner_;
    std::size_t left_;
    std::shared_ptr<std::atomic<bool>> cut_;
  };

  std::shared_ptr<llm::Transport> inner_;
  std::size_t limit_;
  std::shared_ptr<std::atomic<bool>> cut_;
};

// Sends the verification request and reads the answer's text; the failure texts name the model. An answer
// that flows past the body cap counts as working.
std::expected<std::string, EngineError> ask_model(llm::ModelProvider& provider, llm::ChatRequest request,
                                                  const std::string& reference, std::stop_token stop,
                                                  const std::atomic<bool>& cut) {
  auto stream = provider.stream(std::move(request), stop);
  if (!stream)
    return std::unexpected(EngineError::invalid_argument(reference + " 连接验证失败：" + stream.error().display()));
  std::string text;
  std::set<std::uint32_t> text_blocks;
  bool flowed = false;
  bool finished = false;
  while (auto item = (*stream)->next()) {
    if (!*item) {
      if (cut.load() && flowed) return text;
      return std::unexpected(EngineError::invalid_argument(reference + " 响应流验证失败：" + item->error().display()));
    }
    if (const auto* start = std::get_if<llm::BlockStart>(&**item)) {
      if (start->kind == llm::BlockKind::Text) text_blocks.insert(start->index);
    } else if (const auto* delta = std::get_if<llm::Delta>(&**item)) {
      flowed = true;
      if (text_blocks.contains(delta->index) && text.size() < kMaxVerifyTextBytes)
        text.append(delta->text, 0, kMaxVerifyTextBytes - text.size());
    } else if (std::holds_alternative<llm::Finish>(**item)) {
      finished = true;
    }
  }
  if (!finished) return std::unexpected(EngineError::invalid_argument(reference + " 的响应在完成标记之前结束"));
  return text;
}

}  // namespace

api::CredentialState provider_credential_status(const credential::CredentialStore& credentials,
                                                std::string_view provider_id, bool auto_detect_env) {
  api::CredentialState state;
  state.provider_id = std::string(provider_id);
  for (const auto& candidate : credential::provider_env_candidates(provider_id, auto_detect_env)) {
    state.candidates.push_back(candidate.fmt());
    if (state.present) continue;
    auto value = credentials.resolve(state.candidates.back());
    if (!value) continue;
    state.present = true;
    state.source = candidate.source == credential::CredentialSource::Keyring ? api::CredentialSource::keyring
                                                                             : api::CredentialSource::env;
    state.hint = hint_of(*value);
  }
  return state;
}

CredentialService::CredentialService(std::shared_ptr<ConfigService> config,
                                     std::shared_ptr<const credential::CredentialStore> store,
                                     std::shared_ptr<llm::Transport> transport, std::chrono::milliseconds verify_limit)
    : config_(std::move(config)),
      store_(std::move(store)),
      transport_(std::move(transport)),
      verify_limit_(verify_limit) {}

Reply<std::vector<api::CredentialState>> CredentialService::credential_list() {
  const auto snapshot = config_->read_snapshot();
  auto catalogue = config::builtin_model_catalogue();
  if (!catalogue) return std::unexpected(api_error_from(EngineError::config(std::move(catalogue.error()))));
  std::set<std::string> ids;
  for (const auto& [id, provider] : snapshot->config.providers) ids.insert(id);
  for (const auto& [id, provider] : catalogue->providers) ids.insert(id);
  std::vector<api::CredentialState> out;
  for (const auto& id : ids) out.push_back(provider_credential_status(*store_, id, snapshot->config.auto_detect_env));
  return out;
}

std::expected<api::CredentialState, EngineError> CredentialService::after_change(const std::string& provider_id) {
  // The key is written (or gone) already; a failed reload does not undo that.
  if (auto reloaded = config_->config_reload(); !reloaded) {
    auto& error = reloaded.error();
    if (error.category == transcript::ErrorCategory::Conflict)
      return std::unexpected(EngineError::state_conflict(error.message.fallback));
    return std::unexpected(EngineError::invalid_argument(error.message.fallback));
  }
  return provider_credential_status(*store_, provider_id, config_->read_snapshot()->config.auto_detect_env);
}

Reply<api::CredentialState> CredentialService::credential_set(const api::CredentialSetReq& req) {
  return reply_of([&]() -> std::expected<api::CredentialState, EngineError> {
    auto id = validate_provider_id(req.provider_id);
    if (!id) return std::unexpected(std::move(id.error()));
    const auto value = common::trim_unicode_white_space(req.value);
    if (value.empty())
      return std::unexpected(
          EngineError::invalid_argument("credential_set 不接受空 key；删除请调用 credential_delete"));
    if (auto stored = store_->set(*id, value); !stored)
      return std::unexpected(EngineError::invalid_argument(stored.error().message()));
    return after_change(*id);
  }());
}

Reply<api::CredentialState> CredentialService::credential_delete(const api::CredentialDeleteReq& req) {
  return reply_of([&]() -> std::expected<api::CredentialState, EngineError> {
    auto id = validate_provider_id(req.provider_id);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto removed = store_->remove(*id); !removed)
      return std::unexpected(EngineError::invalid_argument(removed.error().message()));
    return after_change(*id);
  }());
}

Reply<api::CredentialVerifyResult> CredentialService::credential_verify(const api::CredentialVerifyReq& req) {
  return reply_of([&]() -> std::expected<api::CredentialVerifyResult, EngineError> {
    auto id = validate_provider_id(req.provider_id);
    if (!id) return std::unexpected(std::move(id.error()));
    const std::string model_id(common::trim_unicode_white_space(req.model_id));
    if (model_id.empty()) return std::unexpected(EngineError::invalid_argument("model id 不能为空"));
    const std::string reference = *id + ":" + model_id;
    const auto snapshot = config_->read_snapshot();
    auto resolved = snapshot->config.resolve_model(reference, provider_key_candidate_texts);
    if (!resolved) return std::unexpected(EngineError::config(std::move(resolved.error())));
    const auto& model = resolved->model;
    auto key = model_key(model, reference, *store_);
    if (!key) return std::unexpected(std::move(key.error()));
    auto cut = std::make_shared<std::atomic<bool>>(false);
    auto capped = std::make_shared<CappedTransport>(transport_, kMaxVerifyBodyBytes, cut);
    auto provider = llm::build_model_provider(model, std::move(*key), store_->aws_credentials(), capped);
    if (!provider)
      return std::unexpected(EngineError::invalid_argument(reference + " 连接验证失败：" + provider.error().display()));

    llm::ChatRequest request;
    request.model = model.wire_model;
    request.messages.push_back(
        {transcript::Speaker::User, {transcript::TextPart{"Reply with exactly: OK"}}, std::nullopt});
    request.meta = {
        "credential-verify", "credential-verify", "credential-verify", {common::Purpose::Kind::Utility, {}}};
    request.params = model.default_params;
    request.max_output_tokens = 32;
    request.thinking.mode = llm::ThinkingMode::Off;

    const auto started = std::chrono::steady_clock::now();
    std::stop_source stop;
    std::expected<std::string, EngineError> answer;
    bool expired = false;
    {
      Deadline deadline(stop, verify_limit_);
      answer = ask_model(**provider, std::move(request), reference, stop.get_token(), *cut);
      expired = deadline.expired();
    }
    if (expired) return std::unexpected(EngineError::invalid_argument(reference + " 连接验证超时（30 秒）"));
    if (!answer) return std::unexpected(std::move(answer.error()));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    api::CredentialVerifyResult out;
    out.provider_id = *id;
    out.model_id = model_id;
    out.reply = std::string(common::trim_unicode_white_space(common::first_chars(*answer, 240)));
    out.duration_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    return out;
  }());
}

}  // namespace vantro::engine
