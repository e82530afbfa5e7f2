// Numbering and emitting a turn's events, and writing its notices and failure reports.
#include <exception>
#include <string>
#include <utility>

#include "vantro/agent/new_entry.hpp"
#include "vantro/agent/run.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::agent {

namespace {

// The diagnostic and request-id lines of a provider failure's envelope, joined by line feeds.
std::string diagnostic_lines(const transcript::ApiError& envelope) {
  std::string lines;
  for (const auto& [name, prefix] : {std::pair{"diagnostic", ""}, std::pair{"request_id", "request_id: "}}) {
    auto it = envelope.details.find(name);
    if (it == envelope.details.end() || !it->second.is_string()) continue;
    if (!lines.empty()) lines += '\n';
    lines += prefix;
    lines += it->second.as_string();
  }
  return lines;
}

}  // namespace

TurnContext::TurnContext(common::SessionId session, common::TurnId turn, AgentRef agent,
                         std::shared_ptr<EventSink> sink, std::optional<StoreAttachment> store, std::int64_t turn_seq)
    : session_text_(session.to_string()),
      turn_text_(turn.to_string()),
      agent_(std::move(agent)),
      sink_(std::move(sink)),
      store_(std::move(store)),
      session_(session),
      turn_(turn),
      turn_seq_(turn_seq) {}

void TurnContext::emit(StreamPayload payload) const {
  const std::uint64_t seq = seq_.fetch_add(1) + 1;
  if (!sink_) return;
  // A failing screen loses its event, not the turn.
  try {
    sink_->emit(StreamEvent{seq, session_text_, turn_text_, agent_, std::move(payload)});
  } catch (const std::exception& e) {
    telemetry::log(telemetry::Level::warn, kLogTarget, std::string("event sink failed: ") + e.what(),
                   {{"seq", std::to_string(seq)}});
  } catch (...) {
    telemetry::log(telemetry::Level::warn, kLogTarget, "event sink failed", {{"seq", std::to_string(seq)}});
  }
}

void TurnContext::append_notice(NoticeLevel level, std::string_view code, const transcript::LocalizedMessage& message,
                                std::string_view failure_log, std::string_view log_code) const {
  if (!store_) return;
  const transcript::EntryDraft draft =
      transcript::notice_display(session_, turn_, turn_seq_, level == NoticeLevel::Warn, code, message);
  auto stored = store_->db.entry_append(new_entry_from(draft, DraftSlot::Display), *store_->objects);
  if (!stored) {
    telemetry::log(telemetry::Level::warn, kLogTarget, std::string(failure_log) + LoopError(stored.error()).message(),
                   {{"code", std::string(log_code)}});
  }
}

void TurnContext::record_notice(NoticeLevel level, std::string_view code, std::string message) const {
  transcript::LocalizedMessage localized =
      transcript::LocalizedMessage::make("notice." + std::string(code), std::move(message));
  append_notice(level, code, localized, "通知没写进 timeline：", code);
  emit(payload::Notice{level, std::string(code), std::move(localized)});
}

void TurnContext::store_turn_end(std::string_view status) const {
  if (!store_) return;
  const transcript::EntryDraft draft = transcript::turn_end_event(session_, turn_, turn_seq_, status);
  if (auto stored = store_->db.entry_append(new_entry_from(draft), *store_->objects); !stored)
    telemetry::log(telemetry::Level::warn, kLogTarget,
                   "turn end was not stored: " + LoopError(stored.error()).message(),
                   {{"status", std::string(status)}});
}

std::expected<store::StoredEntry, LoopError> TurnContext::append_entry(const AgentRun& run,
                                                                       const store::NewEntry& entry) const {
  std::shared_ptr<const objects::ObjectStore> objects = run.services->objects;
  auto stored = run.services->store.entry_append(entry, *objects);
  if (!stored) return std::unexpected(LoopError(std::move(stored.error())));
  return std::move(*stored);
}

void TurnContext::emit_error(const LoopError& error) const {
  transcript::ApiError envelope = api_error_from(error);
  // The id shown to the user must lead to the cause in the log.
  if (envelope.incident_id) {
    telemetry::log(telemetry::Level::error, kLogTarget, "turn failed: " + envelope.cause_text.value_or(""),
                   {{"incident_id", *envelope.incident_id}, {"code", envelope.code}});
  }
  const auto* provider = error.get<LoopError::Llm>();
  if (provider && provider->error.kind != llm::LlmErrorKind::Aborted && store_) {
    const std::string lines = diagnostic_lines(envelope);
    const std::string code = "turn_error." + envelope.code;
    std::string fallback = envelope.message.fallback;
    if (!lines.empty()) fallback += "\n" + lines;
    transcript::LocalizedMessage message = transcript::LocalizedMessage::make(code, std::move(fallback));
    if (!lines.empty()) message = std::move(message).with_arg("detail", lines);
    append_notice(NoticeLevel::Warn, code, message, "错误没写进 timeline：", envelope.code);
  }
  emit(payload::Error{std::move(envelope)});
}

}  // namespace vantro::agent
