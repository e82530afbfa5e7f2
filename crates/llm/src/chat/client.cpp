// The chat client's send and the event stream of one answer.

#include "vantro/llm/chat/client.hpp"

#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/llm/chat/body.hpp"
#include "vantro/llm/chat/chunk.hpp"
#include "vantro/llm/sse.hpp"

namespace vantro::llm::chat {
namespace {

// "[DONE]" with any Unicode white space around it. A payload that starts with another visible
// ASCII character (every JSON chunk) is told apart without trimming it.
bool is_done_marker(std::string_view data) {
  if (!data.empty()) {
    const auto first = static_cast<unsigned char>(data.front());
    if (first < 0x80 && first > ' ' && first != '[') return false;
  }
  return common::trim_unicode_white_space(data) == "[DONE]";
}

}  // namespace

class ChatEventStream final : public ProviderStream {
 public:
  ChatEventStream(const ChatDialect& dialect, std::shared_ptr<const DialectData> data,
                  std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids)
      : dialect_(dialect),
        data_(std::move(data)),
        sse_(sse_events(std::move(body))),
        state_{Emitter(ReasoningCarrier{dialect.stream_carrier(*data_)}, std::move(warnings)),
               std::nullopt,
               StopReason::Stop,
               Json::object(),
               false,
               std::move(ids)} {
    if (dialect.splits_think_tags(*data_)) state_.splitter.emplace();
  }

  std::optional<std::expected<ProviderEvent, LlmError>> next() override {
    for (;;) {
      if (pos_ < ready_.size()) return std::move(ready_[pos_++]);
      if (error_) {
        auto error = std::move(*error_);
        error_.reset();
        return std::unexpected(std::move(error));
      }
      if (done_) return std::nullopt;
      pull();
    }
  }

  // Pulls what the body already holds until an item is queued or the next pull would wait.
  bool at_hand() override {
    while (pos_ >= ready_.size() && !error_ && !done_) {
      if (!sse_.at_hand()) return false;
      pull();
    }
    return true;
  }

  const std::vector<std::string>& warnings() const { return state_.emitter.warnings(); }

 private:
  // Reads one event (or the end) and queues what it produced.
  void pull() {
    auto item = sse_.next();
    if (!item) {
      end_of_body();
    } else if (!*item) {
      fail(std::move(item->error()));
    } else if (is_done_marker((*item)->data)) {
      state_.emitter.mark_end_seen();
    } else if (auto handled = handle_chat_chunk((*item)->data, dialect_, *data_, state_); !handled) {
      fail(std::move(handled.error()));
    } else {
      take();
    }
  }

  void end_of_body() {
    done_ = true;
    error_ = end_chat_stream(state_);
    take();
  }

  // The events of a failed payload are not handed out, but for the usage it reported (those tokens
  // were spent); the error is the last item.
  void fail(LlmError error) {
    done_ = true;
    ready_ = usage_events(state_.emitter.take_events());
    pos_ = 0;
    error_ = std::move(error);
  }

  void take() {
    ready_ = state_.emitter.take_events();
    pos_ = 0;
  }

  const ChatDialect& dialect_;
  std::shared_ptr<const DialectData> data_;
  SseStream sse_;
  ChatStreamState state_;
  std::vector<ProviderEvent> ready_;
  std::size_t pos_ = 0;
  std::optional<LlmError> error_;
  bool done_ = false;
};

ProviderStreamPtr chat_event_stream(const ChatDialect& dialect, std::shared_ptr<const DialectData> data,
                                    std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids) {
  return std::make_unique<ChatEventStream>(dialect, std::move(data), std::move(warnings), std::move(body),
                                           std::move(ids));
}

std::vector<std::string> chat_stream_warnings(const ProviderStream& stream) {
  if (const auto* chat = dynamic_cast<const ChatEventStream*>(&stream)) return chat->warnings();
  return {};
}

ChatClient::ChatClient(const ChatDialect& dialect, std::shared_ptr<const DialectData> data,
                       std::shared_ptr<const ClientSettings> settings, std::shared_ptr<Transport> transport)
    : dialect_(dialect), data_(std::move(data)), settings_(std::move(settings)), transport_(std::move(transport)) {}

std::expected<std::shared_ptr<ChatClient>, LlmError> ChatClient::make(ProviderKind kind, ClientSettings settings,
                                                                      std::shared_ptr<Transport> transport) {
  const ChatDialect* dialect = chat_dialect(kind);
  if (!dialect || kind == ProviderKind::OpenAiGeneric) {
    return std::unexpected(LlmError::bad_request(std::string(provider_kind_name(kind)) +
                                                 " is not a chat-completions kind with a fixed dialect"));
  }
  return std::make_shared<ChatClient>(*dialect, std::make_shared<const DialectData>(),
                                      std::make_shared<const ClientSettings>(std::move(settings)),
                                      std::move(transport));
}

std::shared_ptr<ChatClient> ChatClient::make_generic(config::GenericOpenAiDialect dialect, ClientSettings settings,
                                                     std::shared_ptr<Transport> transport) {
  return std::make_shared<ChatClient>(
      *chat_dialect(ProviderKind::OpenAiGeneric), std::make_shared<const DialectData>(std::move(dialect)),
      std::make_shared<const ClientSettings>(std::move(settings)), std::move(transport));
}

std::expected<ProviderStreamPtr, LlmError> ChatClient::stream(ChatRequest request, std::stop_token stop) {
  std::vector<std::string> warnings;
  HttpRequest http = json_request(join_endpoint(*settings_, "chat/completions"),
                                  write_chat_body(request, dialect_, *data_, *settings_, warnings, written_.get()));
  http = apply_extra_headers(apply_auth_header(std::move(http), *settings_, std::nullopt), *settings_);
  http.send_gate = request.send_gate;
  // Made before the post, which may wait at the gate meanwhile.
  ToolIdGuard ids = ToolIdGuard::for_request(request, tool_ids_.get());
  auto response = transport_->post_stream(std::move(http), std::move(stop));
  if (!response) return std::unexpected(std::move(response.error()));
  return chat_event_stream(dialect_, data_, std::move(warnings), std::move(*response), std::move(ids));
}

}  // namespace vantro::llm::chat
