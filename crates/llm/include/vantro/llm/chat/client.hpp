#pragma once
// The chat-completions client: one provider type for the eight chat kinds, each bound to its
// dialect entry. A call builds the body, posts it to "<base>/chat/completions" with the credential
// and the provider's extra headers (one attempt, no retry), and hands the body to the kind's event
// stream. The client never changes after construction and is shared without locks, but for the
// record of the messages it wrote last for each session (reused by the next request; it locks itself).

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vantro/llm/chat/dialect.hpp"
#include "vantro/llm/chat/written_messages.hpp"
#include "vantro/llm/http.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/llm/session_tool_ids.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm {
class ToolIdGuard;
}

namespace vantro::llm::chat {

class ChatClient final : public ModelProvider {
 public:
  ChatClient(const ChatDialect& dialect, std::shared_ptr<const DialectData> data,
             std::shared_ptr<const ClientSettings> settings, std::shared_ptr<Transport> transport);

  // A client for one of the seven fixed chat kinds; fails for `OpenAiGeneric` (which needs its
  // dialect block) and for the native kinds.
  [[nodiscard]] static std::expected<std::shared_ptr<ChatClient>, LlmError> make(ProviderKind kind,
                                                                                 ClientSettings settings,
                                                                                 std::shared_ptr<Transport> transport);
  // The `OpenAiGeneric` client with the provider's resolved dialect block.
  static std::shared_ptr<ChatClient> make_generic(config::GenericOpenAiDialect dialect, ClientSettings settings,
                                                  std::shared_ptr<Transport> transport);

  // The transport's error unchanged when the post fails; the body's warnings then are dropped.
  [[nodiscard]] std::expected<ProviderStreamPtr, LlmError> stream(ChatRequest request,
                                                                  std::stop_token stop = {}) override;

  const ChatDialect& dialect() const noexcept { return dialect_; }

 private:
  const ChatDialect& dialect_;
  std::shared_ptr<const DialectData> data_;
  std::shared_ptr<const ClientSettings> settings_;
  std::shared_ptr<Transport> transport_;
  std::unique_ptr<WrittenMessages> written_ = std::make_unique<WrittenMessages>();
  std::unique_ptr<SessionToolIds> tool_ids_ = std::make_unique<SessionToolIds>();
};

// The event stream of one answer: server-sent events, "[DONE]" skipped (reading goes on), each
// other event to the chunk handler, the queued events yielded after each. At the end of the body:
// the splitter's tail, made-up ids for named calls without one, Stop promoted to ToolCalls when a
// call was named, and the finish; a body that ended before "[DONE]" or any finish reason fails
// with an `LlmError` instead of passing for a complete answer.
class ChatEventStream;
ProviderStreamPtr chat_event_stream(const ChatDialect& dialect, std::shared_ptr<const DialectData> data,
                                    std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids);

// The warnings of a chat stream so far (the request's first, then the stream's); empty for any
// other stream.
std::vector<std::string> chat_stream_warnings(const ProviderStream& stream);

}  // namespace vantro::llm::chat
