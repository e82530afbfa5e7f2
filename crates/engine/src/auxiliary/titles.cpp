// Session titles: the draft cut from the user's text, and the model's title made in the background, at most
// one call per session at a time.

#include "vantro/codec/codec.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/context/answer_shaping.hpp"
#include "vantro/engine/auxiliary_service.hpp"
#include "vantro/engine/hub.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/error.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine {
namespace {

constexpr std::uint32_t kTitleMaxTokens = 96;

std::string title_instructions(std::uint64_t max_chars) {
  return "Generate a concise, sentence-case title (3-7 words) that captures the main topic or goal of this coding "
         "session. The title should be clear enough that the user recognizes the session in a list. Use sentence "
         "case: capitalize only the first word and proper nouns. Keep the title within " +
         std::to_string(max_chars) +
         " characters. Return JSON with a single \"title\" field, e.g. {\"title\": \"Fix session title "
         "generation\"}.";
}

llm::JsonSchemaFormat title_format() {
  auto schema = codec::parse_json(
      R"({"type":"object","properties":{"title":{"type":"string"}},"required":["title"],"additionalProperties":false})");
  return {"session_title", std::move(*schema), true};
}

void warn_title_failed(const common::SessionId& session, const EngineError& error) {
  telemetry::log(telemetry::Level::warn, "vantro::auxiliary", "自动生成会话标题失败：" + error.message(),
                 {{"session_id", session.to_string()}});
}

}  // namespace

void AuxiliaryService::publish_meta_changed(const common::SessionId& session) const {
  if (hub_) hub_->publish(StateNotice{session.to_string(), std::nullopt, StateNoticeKind::session_meta_changed});
}

std::expected<void, EngineError> AuxiliaryService::set_draft_title(const common::SessionId& session,
                                                                   std::string_view text) {
  const auto limit = router_->config()->config.session.auto_title.max_chars;
  const auto title = context::clean_title_line(text, limit);
  if (title.empty()) return {};
  auto row = db_->session_get(session);
  if (!row) return std::unexpected(EngineError::store(std::move(row.error())));
  if (row->title_source) return {};
  auto changed = db_->session_set_title(session, title, store::TitleSource::draft);
  if (!changed) return std::unexpected(EngineError::store(std::move(changed.error())));
  if (*changed) publish_meta_changed(session);
  return {};
}

void AuxiliaryService::run_title_task(const common::SessionId& session, std::string text) {
  const auto settings = router_->config()->config.session.auto_title;
  if (!settings.enabled || common::is_unicode_blank(text)) return;
  auto row = db_->session_get(session);
  if (!row) return warn_title_failed(session, EngineError::store(std::move(row.error())));
  if (row->title_source == store::TitleSource::model || row->title_source == store::TitleSource::user) return;
  {
    std::lock_guard lock(titles_mutex_);
    if (!titles_in_progress_.insert(session).second) return;
  }
  // The id leaves the set however the call ends, so that a failed or stuck call never blocks later titles.
  struct Release {
    AuxiliaryService& service;
    const common::SessionId& session;
    ~Release() {
      std::lock_guard lock(service.titles_mutex_);
      service.titles_in_progress_.erase(session);
    }
  } release{*this, session};
  if (auto made = make_model_title(session, row->model_ref, text); !made) warn_title_failed(session, made.error());
}

std::expected<void, EngineError> AuxiliaryService::make_model_title(const common::SessionId& session,
                                                                    const std::optional<std::string>& model_ref,
                                                                    std::string_view text) {
  const auto settings = router_->config()->config.session.auto_title;
  auto model = router_->select_model(common::Purpose{common::Purpose::Kind::Title, {}}, model_ref);
  if (!model) return std::unexpected(std::move(model.error()));
  AuxiliaryCall request;
  request.system.push_back({title_instructions(settings.max_chars), false});
  request.user_text = common::first_chars(text, settings.source_chars);
  request.response_format = title_format();
  request.purpose = common::Purpose{common::Purpose::Kind::Title, {}};
  request.session_id = session;
  request.max_tokens = kTitleMaxTokens;
  auto answer = call(std::move(request), *model);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto title = context::parse_title_answer(*answer, settings.max_chars);
  if (!title) return std::unexpected(EngineError::invalid_argument(title.error().text));
  auto changed = db_->session_set_title(session, *title, store::TitleSource::model);
  if (!changed) return std::unexpected(EngineError::store(std::move(changed.error())));
  if (*changed) publish_meta_changed(session);
  return {};
}

void AuxiliaryService::start_title_task(const common::SessionId& session, std::string text) {
  // No thread for a title that would not be asked for: making one waits for any library still loading.
  if (!router_->config()->config.session.auto_title.enabled || common::is_unicode_blank(text)) return;
  std::lock_guard lock(threads_mutex_);
  std::erase_if(threads_, [](const TitleThread& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({done, std::jthread([this, session, text = std::move(text), done] {
                        run_title_task(session, text);
                        done->store(true);
                      })});
}

}  // namespace vantro::engine
