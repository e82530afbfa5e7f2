// The skeleton every native server-sent-event stream shares.

#include "vantro/llm/sse_stream.hpp"

#include <fmt/format.h>

#include "vantro/codec/parse.hpp"

namespace vantro::llm {

SseProviderStream::SseProviderStream(ByteStreamPtr body, std::vector<std::string> warnings,
                                     std::unique_ptr<SseHandler> handler)
    : sse_(sse_events(std::move(body))),
      emitter_(ReasoningCarrier::none(), std::move(warnings)),
      handler_(std::move(handler)) {}

std::optional<std::expected<ProviderEvent, LlmError>> SseProviderStream::next() {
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

void SseProviderStream::pull() {
  auto item = sse_.next();
  if (!item) {
    done_ = true;
    error_ = handler_->on_end(emitter_);
    take();
  } else if (!*item) {
    fail(std::move(item->error()));
  } else if (auto handled = handler_->on_event((*item)->data, emitter_); !handled) {
    fail(std::move(handled.error()));
  } else {
    take();
  }
}

void SseProviderStream::fail(LlmError error) {
  done_ = true;
  ready_ = usage_events(emitter_.take_events());
  pos_ = 0;
  error_ = std::move(error);
}

void SseProviderStream::take() {
  ready_ = emitter_.take_events();
  pos_ = 0;
}

std::optional<Json> parse_event_data(std::string_view data, Emitter& emitter) {
  bool dropped = false;
  const std::optional<std::string> joined = emitter.split_surrogates().join(data, dropped);
  if (dropped) emitter.add_warning("lone high surrogate dropped at a chunk boundary");
  Json value;
  codec::RecordReadError error;
  if (codec::parse_json(joined ? std::string_view(*joined) : data, value, error)) return value;
  emitter.add_warning(fmt::format("unparseable SSE data chunk ({} bytes)", data.size()));
  return std::nullopt;
}

std::vector<std::string> sse_stream_warnings(const ProviderStream& stream) {
  if (const auto* sse = dynamic_cast<const SseProviderStream*>(&stream)) return sse->warnings();
  return {};
}

}  // namespace vantro::llm
