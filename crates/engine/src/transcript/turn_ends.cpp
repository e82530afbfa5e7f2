#include "transcript/turn_ends.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <variant>

#include "vantro/codec/document.hpp"
#include "vantro/store/usage.hpp"

namespace vantro::engine::transcript_view {

namespace {

namespace body = api::transcript_body;

// What one turn's rows say about how it ended.
struct TurnRows {
  common::TurnId turn_id;
  std::uint32_t turn_seq = 0;
  std::size_t last = 0;  // the row the end goes after
  codec::Timestamp first_at{};
  codec::Timestamp last_at{};
  bool failed = false;
  bool conversation = false;  // a message, answer or call; a turn without one only compacted
  bool answered = false;      // its last conversation row is an answer
  std::string stored_end{};   // how the turn said it ended, when it stored that
};

// The end a turn stored itself: it replaces the read's guess and is not shown as a notice of its own.
std::optional<std::string> stored_status(const api::TranscriptEntry& entry) {
  const auto* notice = std::get_if<body::Notice>(&entry.body);
  if (notice == nullptr || notice->code != "turn_end") return std::nullopt;
  const auto it = notice->message.args.find("status");
  if (it == notice->message.args.end() || !it->second.is_string()) return "interrupted";
  return std::string(it->second.as_string());
}

bool failure_notice(const body::Notice& notice) {
  return notice.code.starts_with("turn_error.") || notice.code == "skill_load_failed";
}

void note_row(TurnRows& turn, const api::TranscriptEntry& entry, std::size_t at) {
  const auto& b = entry.body;
  // A closing answer written at the next start belongs to the turn but says nothing of where it stopped.
  if (std::holds_alternative<body::InteractionResponse>(b)) return;
  if (auto said = stored_status(entry)) {
    turn.stored_end = *said;
    return;
  }
  turn.last = at;
  if (entry.at.to_sys() > turn.last_at.to_sys()) turn.last_at = entry.at;
  if (const auto* notice = std::get_if<body::Notice>(&b)) {
    if (failure_notice(*notice)) turn.failed = true;
    return;
  }
  if (std::holds_alternative<body::Compaction>(b) || std::holds_alternative<body::TaskUpdate>(b)) return;
  turn.conversation = true;
  turn.answered = std::holds_alternative<body::Text>(b);
}

std::string_view status_of(const TurnRows& turn, std::optional<bool> settled) {
  if (turn.failed) return "failed";
  if (!turn.stored_end.empty()) return turn.stored_end;
  // A snapshot taken at its start and none at its end: the process stopped inside the turn.
  if (settled == false) return "interrupted";
  if (turn.answered || !turn.conversation) return "completed";
  return settled ? "cancelled" : "interrupted";
}

api::TranscriptEntry end_entry(const TurnRows& turn, std::string_view status, const store::TurnTokens* tokens) {
  codec::Timestamp end = turn.last_at;
  std::int64_t input = 0;
  std::int64_t output = 0;
  if (tokens) {
    input = tokens->input;
    output = tokens->output;
    if (tokens->last_at > end.to_sys()) end = codec::Timestamp::from_sys(tokens->last_at);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end.to_sys() - turn.first_at.to_sys());
  transcript::LocalizedMessage message =
      transcript::LocalizedMessage::make("notice.turn_end", "turn ended: " + std::string(status));
  message.args["status"] = codec::JsonDocument(status);
  message.args["input_tokens"] = codec::JsonDocument(static_cast<long long>(input));
  message.args["output_tokens"] = codec::JsonDocument(static_cast<long long>(output));
  message.args["duration_ms"] = codec::JsonDocument(static_cast<long long>(std::max<std::int64_t>(0, ms.count())));
  const bool warn = status != "completed";
  return api::TranscriptEntry{
      .entry_id = "end:" + turn.turn_id.to_string(),
      .turn_id = turn.turn_id,
      .turn_seq = turn.turn_seq,
      .round_id = std::nullopt,
      .round_seq = std::nullopt,
      .at = end,
      .agent = std::nullopt,
      .body = body::Notice{warn ? agent::NoticeLevel::Warn : agent::NoticeLevel::Info, "turn_end", std::move(message)}};
}

}  // namespace

std::vector<api::TranscriptEntry> with_turn_ends(std::vector<api::TranscriptEntry> items, const TurnEndFacts& facts) {
  std::vector<TurnRows> turns;
  std::unordered_map<std::string, std::size_t> by_turn;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const api::TranscriptEntry& entry = items[i];
    auto [it, fresh] = by_turn.try_emplace(entry.turn_id.to_string(), turns.size());
    if (fresh)
      turns.push_back(TurnRows{
          .turn_id = entry.turn_id, .turn_seq = entry.turn_seq, .last = i, .first_at = entry.at, .last_at = entry.at});
    note_row(turns[it->second], entry, i);
  }
  std::unordered_map<std::string, const store::TurnTokens*> tokens;
  if (facts.tokens)
    for (const store::TurnTokens& row : *facts.tokens) tokens.emplace(row.turn_id.to_string(), &row);
  // Ends by the row they follow.
  std::unordered_map<std::size_t, api::TranscriptEntry> ends;
  for (const TurnRows& turn : turns) {
    if (facts.running && *facts.running == turn.turn_id) continue;
    const std::optional<bool> settled = facts.settled ? facts.settled(turn.turn_id) : std::nullopt;
    auto found = tokens.find(turn.turn_id.to_string());
    ends.emplace(turn.last, end_entry(turn, status_of(turn, settled), found == tokens.end() ? nullptr : found->second));
  }
  std::vector<api::TranscriptEntry> out;
  out.reserve(items.size() + ends.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!stored_status(items[i])) out.push_back(std::move(items[i]));
    if (auto end = ends.find(i); end != ends.end()) out.push_back(std::move(end->second));
  }
  return out;
}

}  // namespace vantro::engine::transcript_view
