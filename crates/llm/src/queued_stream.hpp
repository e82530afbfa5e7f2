#pragma once
// The skeleton of a native answer stream: the consumer pulls one item at a time; the subclass reads
// one payload per `pull` and queues what the emitter made. An error is the last item, and the
// events its payload queued are not handed out.

#include <optional>
#include <vector>

#include "vantro/llm/emitter.hpp"
#include "vantro/llm/events.hpp"

namespace vantro::llm {

class QueuedStream : public ProviderStream {
 public:
  std::optional<std::expected<ProviderEvent, LlmError>> next() final {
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

 protected:
  // Reads one payload (or the end of the body) and calls `take`, `fail` or `end`.
  virtual void pull() = 0;

  void take(Emitter& emitter) {
    ready_ = emitter.take_events();
    pos_ = 0;
  }
  void fail(Emitter& emitter, LlmError error) {
    done_ = true;
    ready_.clear();
    pos_ = 0;
    emitter.take_events();
    error_ = std::move(error);
  }
  // The end of the body: the final events, then the error when the answer was incomplete.
  void end(Emitter& emitter, std::optional<LlmError> error) {
    done_ = true;
    take(emitter);
    error_ = std::move(error);
  }

 private:
  std::vector<ProviderEvent> ready_;
  std::size_t pos_ = 0;
  std::optional<LlmError> error_;
  bool done_ = false;
};

}  // namespace vantro::llm
