// Range selection, instructions and request messages of a compaction.

#include "vantro/context/compaction_input.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantro::context {

const std::string_view kCompactionInstructions =
    "You are compacting the earlier part of a working session between a user and a coding agent, so the agent "
    "can continue with less context. Write a dense summary in the same language the conversation used.\n"
    "\n"
    "Preserve, in this order of priority:\n"
    "1. What the user asked for, including constraints and anything they explicitly rejected.\n"
    "2. Decisions taken and the reasons given for them.\n"
    "3. Concrete facts the agent discovered: file paths, symbol names, commands, error messages, versions, "
    "numbers. Keep them verbatim \u2014 an approximate path is worse than none.\n"
    "4. What is currently in progress and what the immediate next step was.\n"
    "\n"
    "Images and other visual attachments in the input will not be replayed after these turns are replaced by "
    "your text summary. For every image, preserve its file name and all visually established facts that could "
    "affect later work: text visible in it, UI state, errors, measurements, diagrams, and conclusions drawn from "
    "it. Do not merely write \"an image was attached\".\n"
    "\n"
    "Leave out: pleasantries, restatements, and step-by-step narration of work that ended up discarded (say "
    "that it was tried and rejected, and why).\n"
    "\n"
    "Write only the summary. Do not address the user and do not describe what you are doing.";

std::optional<TurnRange> select_compaction_range(std::span<const store::StoredEntry> entries,
                                                 std::span<const transcript::Summary> summaries,
                                                 std::uint32_t tail_turns) {
  std::optional<std::int64_t> earliest, latest;
  for (const store::StoredEntry& e : entries) {
    if (e.kind == transcript::EntryKind::Compaction) continue;
    earliest = std::min(earliest.value_or(e.turn_seq), e.turn_seq);
    latest = std::max(latest.value_or(e.turn_seq), e.turn_seq);
  }
  if (!latest) return std::nullopt;
  std::int64_t first = *earliest;
  if (!summaries.empty()) {
    first = std::max_element(
                summaries.begin(), summaries.end(),
                [](const transcript::Summary& a, const transcript::Summary& b) { return a.to_turn < b.to_turn; })
                ->to_turn +
            1;
  }
  const std::int64_t last = *latest - static_cast<std::int64_t>(tail_turns);
  if (last < first) return std::nullopt;
  return TurnRange{first, last};
}

std::int64_t summarised_prefix(std::span<const transcript::Summary> summaries) {
  std::int64_t covered = 0;
  for (const transcript::Summary& s : summaries) {
    if (s.from_turn > covered + 1) break;
    covered = std::max(covered, s.to_turn);
  }
  return covered;
}

namespace {

std::string call_text(const transcript::ToolCall& call) {
  return fmt::format("[tool call {} id={}]\n{}", call.name, call.id, call.args);
}

std::string result_text(const transcript::ToolResultPart& r) {
  return fmt::format("[tool result {} for {}{}]\n{}", r.name, r.call_id, r.is_error ? ", error" : "", r.content);
}

}  // namespace

std::vector<transcript::ChatMessage> flatten_tool_blocks(std::vector<transcript::ChatMessage> messages) {
  std::vector<transcript::ChatMessage> out;
  for (transcript::ChatMessage& m : messages) {
    std::vector<transcript::ContentPart> parts;
    for (transcript::ContentPart& part : m.parts) {
      if (const auto* calls = std::get_if<transcript::ToolCallPart>(&part)) {
        for (const transcript::ToolCall& call : calls->calls) parts.push_back(transcript::TextPart{call_text(call)});
      } else if (const auto* result = std::get_if<transcript::ToolResultPart>(&part)) {
        parts.push_back(transcript::TextPart{result_text(*result)});
      } else {
        parts.push_back(std::move(part));
      }
    }
    if (!out.empty() && out.back().speaker == m.speaker && m.speaker == transcript::Speaker::User) {
      auto& into = out.back().parts;
      into.insert(into.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
      continue;
    }
    m.parts = std::move(parts);
    out.push_back(std::move(m));
  }
  return out;
}

bool holds_image(std::span<const transcript::ChatMessage> messages) {
  return std::any_of(messages.begin(), messages.end(), [](const transcript::ChatMessage& m) {
    return std::any_of(m.parts.begin(), m.parts.end(), [](const transcript::ContentPart& p) {
      return std::holds_alternative<transcript::ImagePart>(p);
    });
  });
}

}  // namespace vantro::context
