#pragma once
// A provider over the real transport and event reader, for decorator tests: every data line of the
// answer is visible text, "[END]" is the protocol's end marker and "error:..." an error payload.

#include "vantro/llm/emitter.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/llm/sse.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm::testing {

class LoopbackStream final : public ProviderStream {
 public:
  explicit LoopbackStream(SseStream sse) : sse_(std::move(sse)) {}

  std::optional<std::expected<ProviderEvent, LlmError>> next() override {
    for (;;) {
      if (pos_ < ready_.size()) return std::move(ready_[pos_++]);
      if (done_) return std::nullopt;
      auto item = sse_.next();
      if (!item) {
        done_ = true;
        if (auto error = emitter_.finish_checked(StopReason::Stop)) return std::unexpected(std::move(*error));
      } else if (!*item) {
        done_ = true;
        return std::unexpected(std::move(item->error()));
      } else if ((*item)->data == "[END]") {
        emitter_.mark_end_seen();
      } else if ((*item)->data.starts_with("error:")) {
        done_ = true;
        return std::unexpected(classify_llm_error(LlmError::server((*item)->data), (*item)->data));
      } else {
        emitter_.text_delta((*item)->data);
      }
      ready_ = emitter_.take_events();
      pos_ = 0;
    }
  }

 private:
  SseStream sse_;
  Emitter emitter_;
  std::vector<ProviderEvent> ready_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

class LoopbackProvider final : public ModelProvider {
 public:
  LoopbackProvider(std::shared_ptr<Transport> transport, std::string url)
      : transport_(std::move(transport)), url_(std::move(url)) {}

  std::expected<ProviderStreamPtr, LlmError> stream(ChatRequest request, std::stop_token stop) override {
    HttpRequest http = json_request(url_, request.model);
    http.send_gate = request.send_gate;
    auto body = transport_->post_stream(std::move(http), std::move(stop));
    if (!body) return std::unexpected(std::move(body.error()));
    return std::make_unique<LoopbackStream>(sse_events(std::move(*body)));
  }

 private:
  std::shared_ptr<Transport> transport_;
  std::string url_;
};

}  // namespace vantro::llm::testing
