// Running an answer's tool calls in order.
#include "vantro/agent/tool_phase.hpp"

#include <chrono>

#include "vantro/agent/held_objects.hpp"
#include "vantro/agent/pending_commit.hpp"
#include "vantro/agent/round_records.hpp"
#include "vantro/agent/tool_execution.hpp"

namespace vantro::agent {

std::expected<ToolStats, LoopError> run_tool_calls(const RoundInput& input, const common::RoundId& round,
                                                   std::span<const transcript::ToolCall> calls) {
  ToolStats stats;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (input.cancel.stop_requested()) {
      if (auto held = flush_pending(input); !held) return std::unexpected(std::move(held.error()));
      auto unrun = cancel_unrun_calls(input, round, calls.subspan(i));
      if (!unrun) return std::unexpected(std::move(unrun.error()));
      stats.total += unrun->total;
      stats.cancelled += unrun->cancelled;
      break;
    }
    const transcript::ToolCall& call = calls[i];
    const payload::ToolExecStart start{call.id, call.name};
    if (input.pending) input.pending->emit(start);
    else input.context->emit(start);
    const auto started = std::chrono::steady_clock::now();
    RoundInput call_input = input;
    auto held_objects = std::make_shared<const HeldObjects>(input.run->services->objects);
    call_input.held_objects = held_objects;
    tool_api::ToolOutput output = execute_tool_call(call_input, call, round);
    if (auto held = flush_pending(input); !held) return std::unexpected(std::move(held.error()));
    const auto duration = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    auto stored = record_tool_result(call_input, round, call, output, duration);
    // A promoted command's later output goes straight to the store.
    held_objects->release();
    output.ends_after_result.reset();
    if (!stored) return std::unexpected(std::move(stored.error()));
    const transcript::ToolStatus status = transcript::tool_status_of(output.outcome);
    input.context->emit(payload::ToolExecEnd{call.id, status, output.displays, output.joined_text(), duration});
    stats.count(status);
  }
  return stats;
}

}  // namespace vantro::agent
