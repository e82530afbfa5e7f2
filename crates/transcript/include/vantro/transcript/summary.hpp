#pragma once
// Compaction summaries: the record, which stored summaries still count, and how one is shown to the model.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"
#include "vantro/transcript/chat_message.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/transcript/error.hpp"
#include "vantro/transcript/entry_kind.hpp"

namespace vantro::transcript {

enum class CompactionReason { Threshold, ContextOverflow, Manual };
constexpr auto describe(codec::tag_t<CompactionReason>) {
  return codec::unit_enum<CompactionReason>("CompactionReason", "threshold", "context_overflow", "manual");
}

struct Summary {
  std::int64_t from_turn = 0;
  std::int64_t to_turn = 0;
  std::string content;
  CompactionReason reason = CompactionReason::Threshold;
  std::optional<std::string> model_ref{};
  std::optional<std::uint64_t> summary_tokens{};

  [[nodiscard]] static std::expected<Summary, codec::RecordReadError> deserialize(const codec::JsonDocument& value);
  codec::JsonDocument serialize() const;
  friend bool operator==(const Summary&, const Summary&) = default;
};
constexpr auto describe(codec::tag_t<Summary>) {
  using namespace codec;
  return record<Summary>("Summary", required("from_turn", &Summary::from_turn), required("to_turn", &Summary::to_turn),
                         required("content", &Summary::content), required("reason", &Summary::reason),
                         omissible("model_ref", &Summary::model_ref),
                         omissible("summary_tokens", &Summary::summary_tokens));
}

// Sorts by range and drops every summary whose range lies strictly inside another's.
std::vector<Summary> keep_outermost_summaries(std::vector<Summary> summaries);

inline bool is_compaction(EntryKind kind) { return kind == EntryKind::Compaction; }
inline bool is_compaction(std::string_view kind) { return kind == "compaction"; }
template <class Id>
std::string entry_id_text(const Id& id) {
  if constexpr (requires { id.to_string(); }) {
    return id.to_string();
  } else {
    return std::string(id);
  }
}
CoreError unreadable_compaction(std::string_view entry_id, const codec::RecordReadError& error);

// The summaries of the compaction entries that still count, in range order. `data(entry)` gives an
// entry's data as std::expected<JsonDocument, CoreError>; entries need `kind` (EntryKind or its
// stored text) and `id`.
template <class Entry, class Data>
[[nodiscard]] std::expected<std::vector<Summary>, CoreError> effective_summaries(const std::vector<Entry>& entries,
                                                                                 Data&& data) {
  std::vector<Summary> found;
  for (const Entry& entry : entries) {
    if (!is_compaction(entry.kind)) continue;
    std::expected<codec::JsonDocument, CoreError> value = data(entry);
    if (!value) return std::unexpected(std::move(value.error()));
    auto summary = Summary::deserialize(*value);
    if (!summary) return std::unexpected(unreadable_compaction(entry_id_text(entry.id), summary.error()));
    found.push_back(std::move(*summary));
  }
  return keep_outermost_summaries(std::move(found));
}

ChatMessage summary_message(const Summary& summary);

}  // namespace vantro::transcript
