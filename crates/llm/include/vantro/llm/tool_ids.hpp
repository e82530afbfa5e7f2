#pragma once
// Keeps the tool-call ids of one answer unique within its session. Vendors that send no id, or
// reuse one that an earlier round already holds, get an id made from the round, so that results
// pair with the right call and a later request never repeats an id.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vantro/llm/request.hpp"
#include "vantro/llm/session_tool_ids.hpp"

namespace vantro::llm {

class Emitter;

class ToolIdGuard {
 public:
  // `round_tag` goes into made-up ids; only letters, digits, "_" and "-" of it are kept, and an
  // empty result is replaced by a random tag. `taken` are the ids the session already holds.
  ToolIdGuard(std::string_view round_tag, std::unordered_set<std::string> taken);
  // The ids of every tool call in the request's history, the round tag from its round id. The history
  // is looked through when an id is checked, not gathered up front: a long session's answer names a
  // call or two. With `record`, the ids of the messages it covers are looked up there instead.
  static ToolIdGuard for_request(const ChatRequest& request, SessionToolIds* record = nullptr);

  // The id to record for the vendor's id of the call at `index`: the vendor's own, unless it is
  // empty, already in the session or held by another call of this answer; then a made-up one.
  // A repeated id for the same call gives the same answer.
  std::string assign(std::uint32_t index, std::string_view vendor_id);
  // The made-up id of the call at `index` ("tool_<round>_<index>", kept unique).
  std::string fallback(std::uint32_t index);
  // Whether the call at `index` has an id recorded.
  bool has(std::uint32_t index) const { return assigned_.contains(index); }
  // Notes that the call at `index` was named.
  void named(std::uint32_t index) { named_.insert(index); }
  // Gives every named call that has no id yet its made-up id; call before the answer finishes.
  void fill_missing(Emitter& emitter);

 private:
  bool taken(const std::string& id) const;

  std::string tag_;
  std::unordered_set<std::string> taken_;
  MessageList history_;
  HistoryToolIds recorded_;  // the ids of the first messages of `history_`
  std::map<std::uint32_t, std::pair<std::string, std::string>> assigned_;  // index -> (vendor id, recorded id)
  std::set<std::uint32_t> named_;
};

// The id with every character outside A-Z, a-z, 0-9, "_" and "-" replaced by one "_" (one per
// character, whatever its encoded length). A clean id comes back unchanged.
std::string sanitize_tool_use_id(std::string_view id);

// The tool-use ids of one request body for vendors that accept only letters, digits, "_" and "-".
// A clean id stays as it is; a changed one gets "_" and a short hash of the original appended, so
// "a:b" and "a/b" stay apart; an empty id becomes a placeholder. Two different ids never map to
// one, and a call and its result map alike. Built from the whole request, so an id keeps its
// mapping from one round to the next.
class ToolUseIds {
 public:
  explicit ToolUseIds(const ChatRequest& request);
  std::string operator()(std::string_view id) const;

 private:
  std::string map_new(std::string_view id);
  std::map<std::string, std::string, std::less<>> mapped_;
  std::unordered_set<std::string> used_;
};

}  // namespace vantro::llm
