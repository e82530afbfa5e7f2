#include "vantro/transcript/summary.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "vantro/codec/codec.hpp"

namespace vantro::transcript {

std::expected<Summary, codec::RecordReadError> Summary::deserialize(const codec::JsonDocument& value) {
  return codec::read_document<Summary>(value);
}
codec::JsonDocument Summary::serialize() const { return codec::to_document(*this); }

std::vector<Summary> keep_outermost_summaries(std::vector<Summary> summaries) {
  std::stable_sort(summaries.begin(), summaries.end(), [](const Summary& a, const Summary& b) {
    return std::pair(a.from_turn, a.to_turn) < std::pair(b.from_turn, b.to_turn);
  });
  std::vector<Summary> kept;
  for (const Summary& s : summaries) {
    bool contained = std::any_of(summaries.begin(), summaries.end(), [&](const Summary& t) {
      bool same = t.from_turn == s.from_turn && t.to_turn == s.to_turn;
      return !same && t.from_turn <= s.from_turn && s.to_turn <= t.to_turn;
    });
    if (!contained) kept.push_back(s);
  }
  return kept;
}

CoreError unreadable_compaction(std::string_view entry_id, const codec::RecordReadError& error) {
  return CoreError::context_corrupt(fmt::format("compaction entry {} is unreadable: {}", entry_id, error.message()));
}

ChatMessage summary_message(const Summary& summary) {
  std::string text = fmt::format("<conversation_summary turns=\"{}-{}\">\n{}\n</conversation_summary>",
                                 summary.from_turn, summary.to_turn, summary.content);
  return ChatMessage{Speaker::User, {TextPart{std::move(text)}}, std::nullopt};
}

}  // namespace vantro::transcript
