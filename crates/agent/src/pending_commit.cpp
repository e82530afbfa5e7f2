// Writes of an answer held for the first tool call's start.
#include "vantro/agent/pending_commit.hpp"

#include <fmt/format.h>

#include "vantro/agent/run.hpp"
#include "vantro/tool_api/tool_output.hpp"
#include "vantro/transcript/content_part.hpp"

namespace vantro::agent {

PendingCommit::PendingCommit(Store store, std::shared_ptr<const TurnContext> context)
    : store_(std::move(store)), context_(std::move(context)) {}

void PendingCommit::emit(StreamPayload event) {
  if (held()) events_.push_back(std::move(event));
  else context_->emit(std::move(event));
}

std::expected<void, LoopError> PendingCommit::flush(std::span<const store::NewEntry> extra) {
  if (held()) {
    auto stored = std::exchange(store_, nullptr)(extra);
    // Rows that never made it are named by no event.
    if (!stored) failed_ = std::move(stored.error());
    for (StreamPayload& event : std::exchange(events_, {}))
      if (!failed_) context_->emit(std::move(event));
  }
  if (failed_) return std::unexpected(*failed_);
  return {};
}

std::expected<void, LoopError> flush_pending(const RoundInput& input) {
  if (!input.pending) return {};
  return input.pending->flush();
}

tool_api::ToolOutput not_run(const transcript::ToolCall& call, const LoopError& error) {
  return tool_api::ToolOutput::failed(fmt::format("`{}` was not run: {}", call.name, error.message()));
}

}  // namespace vantro::agent
