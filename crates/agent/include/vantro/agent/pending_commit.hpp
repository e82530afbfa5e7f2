#pragma once
// A tool-call answer's writes held back until the first call's start can join them: the call-start entry
// then goes into the same transaction, one commit instead of two. Whatever may wait or be seen from
// outside before that (a hook, a review, a question, a result) stores them first. The events that name
// those rows wait with them and come out in their order once the rows are committed.
// Two states: held (a store function set, `events_` gathering) and spent (flushed once, by the call's
// start with its entry or by flush_pending alone, its failure kept for every later flush). The round
// makes it at its answer's end (round.cpp says what it holds); the tool phase and the approval path
// spend it. A kill while held loses the held rows; no event named them yet.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vantro/store/entry.hpp"
#include "vantro/agent/loop_error.hpp"
#include "vantro/agent/stream_event.hpp"

namespace vantro::tool_api {
struct ToolOutput;
}
namespace vantro::transcript {
struct ToolCall;
}

namespace vantro::agent {

class TurnContext;
struct RoundInput;

class PendingCommit {
 public:
  // Commits the held writes with `extra` after them and emits the events that named them.
  using Store = std::function<std::expected<void, LoopError>(std::span<const store::NewEntry> extra)>;

  PendingCommit(Store store, std::shared_ptr<const TurnContext> context);

  bool held() const { return store_ != nullptr; }
  // Emitted at once when nothing is held.
  void emit(StreamPayload event);
  // Once only; later calls give the first one's result.
  std::expected<void, LoopError> flush(std::span<const store::NewEntry> extra = {});

 private:
  Store store_;
  std::shared_ptr<const TurnContext> context_;
  std::vector<StreamPayload> events_;
  std::optional<LoopError> failed_;
};

// Stores what `input` still holds; nothing to do without a pending commit.
std::expected<void, LoopError> flush_pending(const RoundInput& input);

// A call whose held writes could not be stored is not run; the round fails on the store error.
tool_api::ToolOutput not_run(const transcript::ToolCall& call, const LoopError& error);

}  // namespace vantro::agent
