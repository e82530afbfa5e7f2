// Stored entries to model messages: summaries, skill blocks, rounds with their tool results and files.

#include "vantro/context/projection.hpp"
#include "vantro/context/projection_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>

#include "vantro/codec/parse.hpp"
#include "file_prefetch.hpp"
#include "vantro/context/inline_files.hpp"
#include "vantro/transcript/entry_builders.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/transcript/stored_entry.hpp"
#include "vantro/transcript/summary.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/tool_api/tool_output.hpp"

namespace vantro::context {
namespace {

struct PendingResult {
  transcript::ToolResultPart part;
  common::EntryId entry_id;
};

struct Pending {
  bool model = false;
  std::vector<transcript::ContentPart> parts{};
  // Told while the parts are added, so that emitting does not walk them again: whether one of them may
  // be empty, and whether one is a tool call. Unknown counts as yes.
  bool maybe_empty = true;
  bool has_calls = true;
  transcript::Source source{};
  std::vector<PendingResult> results{};
  std::vector<std::string> started{};  // calls whose run began
};

// Process-wide, so that a revision names one content even across sessions and projections.
// The first of `count` fresh revisions, taken in one step.
std::uint64_t next_revisions(std::size_t count) {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(count, std::memory_order_relaxed) + 1;
}

// The trailing pending messages a kept projection copies as it emits them: entries stored later add to
// the rounds of the last turn or two, and one adding to an earlier round has the session projected anew.
constexpr std::size_t kKeptPending = 8;

// Room for a round's usual parts (reasoning, text, calls) as it is first seen, so that it does not regrow.
constexpr std::size_t kRoundParts = 4;

// A walk this long reads its text tool files ahead on a second thread; a shorter one reads them in place.
constexpr std::size_t kPrefetchAfter = 500;

transcript::CoreError corrupt(std::string text) { return transcript::CoreError::context_corrupt(std::move(text)); }

void log_dropped_result(const common::EntryId& entry_id) {
  telemetry::log(telemetry::Level::warn, "vantro::core", "tool result with no surviving call; dropped",
                 {{"entry", entry_id.to_string()}});
}

// The model stamp of an entry: an object with both members in any order, or an array of the two.
std::expected<transcript::Source, std::string> read_source(std::string_view text) {
  auto doc = codec::parse_json(text);
  if (!doc) return std::unexpected(doc.error().message());
  auto member = [](const codec::JsonDocument* v) -> std::optional<std::string> {
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->as_string());
  };
  std::optional<std::string> provider, model;
  if (doc->is_object()) {
    provider = member(doc->find("provider_id"));
    model = member(doc->find("model_id"));
  } else if (doc->is_array() && doc->as_array().size() == 2) {
    provider = member(&doc->as_array()[0]);
    model = member(&doc->as_array()[1]);
  }
  if (!provider || !model) return std::unexpected("expected provider_id and model_id strings");
  return transcript::Source{std::move(*provider), std::move(*model)};
}

// Rule E: empty text, call-less tool-call parts and empty reasoning without `raw` carry nothing.
bool is_empty_part(const transcript::ContentPart& p) {
  if (const auto* t = std::get_if<transcript::TextPart>(&p)) return t->text.empty();
  if (const auto* c = std::get_if<transcript::ToolCallPart>(&p)) return c->calls.empty();
  if (const auto* r = std::get_if<transcript::ReasoningPart>(&p)) return r->text.empty() && !r->raw;
  return false;
}

void drop_empty_parts(std::vector<transcript::ContentPart>& parts) { std::erase_if(parts, is_empty_part); }

bool any_empty_part(const std::vector<transcript::ContentPart>& parts) {
  return std::ranges::any_of(parts, is_empty_part);
}

// What a pending message learns of a part added to it.
void note_part(Pending& p, const transcript::ContentPart& part) {
  p.maybe_empty = p.maybe_empty || is_empty_part(part);
  p.has_calls = p.has_calls || std::holds_alternative<transcript::ToolCallPart>(part);
}

// One pass over the entries, kept when the projection is to be extended: then emitting copies what it
// emits out of the pending list instead of moving it, and remembers where each pending message's
// output began, so that a pending message changed by later entries is emitted again from there.
class Projection {
 public:
  Projection(const transcript::Source& model, bool keep) : model_(model), keep_(keep) {}

  std::expected<void, transcript::CoreError> run(std::span<const store::StoredEntry> entries,
                                                 const ContextSources& io) {
    if (auto r = begin(entries, io); !r) return r;
    for (const store::StoredEntry& entry : entries) {
      if (auto r = project_entry(entry); !r) return r;
    }
    finish();
    return {};
  }

  // The summaries and skill blocks, read from the entries' compactions and skill changes (others are passed over).
  std::expected<void, transcript::CoreError> begin(std::span<const store::StoredEntry> front,
                                                   const ContextSources& io) {
    io_ = &io;
    if (io.open_off_thread) prefetch_ = std::make_unique<FilePrefetch>(io);
    if (auto r = read_summaries(front); !r) return r;
    return skill_blocks(front);
  }

  std::expected<void, transcript::CoreError> add(const store::StoredEntry& entry) { return project_entry(entry); }

  void finish() {
    // Summaries whose entries are absent lead, in summary order.
    for (std::size_t i = 0; i < summaries_.size(); ++i) {
      if (!placed_[i]) emit_user(transcript::summary_message(summaries_[i]).parts);
    }
    // A round gives a model message and a results message at most, files aside.
    out_->reserve(2 * pending_.size());
    if (keep_) marks_.reserve(pending_.size());
    emit_from(0);
    prefetch_.reset();
    if (keep_) restamp(0);
  }

  bool extends_with(std::span<const store::StoredEntry> entries) const {
    return std::ranges::all_of(entries, [&](const store::StoredEntry& entry) {
      if (is_skill_or_summary(entry.kind) || in_released_round(entry)) return false;
      auto summary = summary_of(entry.turn_seq);
      return !summary || placed_[*summary];
    });
  }

  std::expected<void, transcript::CoreError> extend(std::span<const store::StoredEntry> entries,
                                                    const ContextSources& io) {
    io_ = &io;
    dirty_ = pending_.size();
    for (const store::StoredEntry& entry : entries) {
      if (auto r = project_entry(entry); !r) return r;
    }
    if (dirty_ < released_)
      return std::unexpected(transcript::CoreError::invalid_state("projection extended past what it kept"));
    if (dirty_ == pending_.size()) return {};
    const Mark mark = dirty_ < marks_.size() ? marks_[dirty_] : mark_now();
    // A reader still holds the list: it stays as it is, the extended list is a copy.
    // use_count reads relaxed: the fence orders a reader's last reads before the changes below.
    if (out_.use_count() > 1) {
      const auto end = out_->begin() + static_cast<std::ptrdiff_t>(mark.messages);
      out_ = std::make_shared<std::vector<transcript::ChatMessage>>(out_->begin(), end);
    } else {
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    out_->resize(mark.messages);
    if (mark.messages > 0) {
      auto& parts = out_->back().parts;
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(mark.parts), parts.end());
    }
    last_is_user_ = mark.last_is_user;
    marks_.resize(dirty_);
    emit_from(dirty_);
    // The last message kept may have been cut back and extended again: it counts as changed.
    restamp(mark.messages > 0 ? mark.messages - 1 : 0);
    return {};
  }

  std::shared_ptr<std::vector<transcript::ChatMessage>>& out() { return out_; }
  const context::Revisions& revisions() const { return revisions_; }
  const std::vector<transcript::Summary>& summaries() const { return summaries_; }

 private:
  // Where the output stood before a pending message was emitted.
  struct Mark {
    std::size_t messages = 0;
    std::size_t parts = 0;  // of the last message, which a pending user message may extend
    bool last_is_user = false;
  };

  // Whether the entry adds to a round whose content was handed to the output instead of kept.
  bool in_released_round(const store::StoredEntry& entry) const {
    if (!entry.round_id) return false;
    auto found = rounds_.find(*entry.round_id);
    return found != rounds_.end() && found->second < released_;
  }

  static bool is_skill_or_summary(transcript::EntryKind kind) {
    return kind == transcript::EntryKind::SkillLoad || kind == transcript::EntryKind::SkillUnload ||
           kind == transcript::EntryKind::Compaction;
  }

  std::expected<codec::JsonDocument, transcript::CoreError> load(const store::StoredEntry& entry) const {
    return io_->load_entry_data(entry);
  }

  std::expected<void, transcript::CoreError> read_summaries(std::span<const store::StoredEntry> entries) {
    std::vector<transcript::Summary> found;
    for (const store::StoredEntry& entry : entries) {
      if (entry.kind != transcript::EntryKind::Compaction) continue;
      auto data = load(entry);
      if (!data) return std::unexpected(std::move(data.error()));
      auto summary = transcript::Summary::deserialize(*data);
      if (!summary)
        return std::unexpected(transcript::unreadable_compaction(entry.entry_id.to_string(), summary.error()));
      found.push_back(std::move(*summary));
    }
    summaries_ = transcript::keep_outermost_summaries(std::move(found));
    placed_.assign(summaries_.size(), false);
    return {};
  }

  // The latest load or unload of every skill, in name order, as one user message at the front.
  std::expected<void, transcript::CoreError> skill_blocks(std::span<const store::StoredEntry> entries) {
    std::map<std::string, std::pair<const store::StoredEntry*, codec::JsonDocument>> latest;
    for (const store::StoredEntry& entry : entries) {
      if (entry.kind != transcript::EntryKind::SkillLoad && entry.kind != transcript::EntryKind::SkillUnload) continue;
      const std::string id = entry.entry_id.to_string();
      auto data = load(entry);
      if (!data) return std::unexpected(std::move(data.error()));
      auto part = transcript::MessagePart::deserialize(*data);
      if (!part) {
        return std::unexpected(
            corrupt(fmt::format("skill state entry {} has unreadable data: {}", id, part.error().message())));
      }
      std::string name;
      if (const auto* l = std::get_if<transcript::message_part::SkillLoad>(&*part)) {
        name = l->name;
      } else if (const auto* u = std::get_if<transcript::message_part::SkillUnload>(&*part)) {
        name = u->name;
      } else {
        return std::unexpected(corrupt(fmt::format("skill state entry {} does not contain skill state data", id)));
      }
      latest.insert_or_assign(std::move(name), std::make_pair(&entry, std::move(*data)));
    }
    std::vector<transcript::ContentPart> blocks;
    for (const auto& [name, state] : latest) {
      const auto& [entry, data] = state;
      auto block = entry->kind == transcript::EntryKind::SkillLoad
                       ? prepare_skill_body(*entry, data, *io_)
                       : transcript::decode_entry(
                             transcript::StoredEntryView{entry->entry_id.to_string(), entry->kind, nullptr}, data);
      if (!block) return std::unexpected(std::move(block.error()));
      blocks.push_back(std::move(*block));
    }
    if (!blocks.empty()) pending_.push_back(Pending{.parts = std::move(blocks)});
    return {};
  }

  // The kinds whose data is a content part as it stands; the input kinds' other forms (files, skills) do not
  // read as one.
  static bool holds_content_part(transcript::EntryKind kind) {
    return kind == transcript::EntryKind::Thinking || kind == transcript::EntryKind::AssistantText ||
           kind == transcript::EntryKind::ToolCall || kind == transcript::EntryKind::ToolResult ||
           kind == transcript::EntryKind::User || kind == transcript::EntryKind::Steering;
  }

  // A content part the row holds is read straight from its text; what does not read that way goes the long
  // way, which names the fault.
  std::optional<transcript::ContentPart> read_row_part(const store::StoredEntry& entry) const {
    if (!io_->row_text || !holds_content_part(entry.kind) || entry.native) return std::nullopt;
    auto text = io_->row_text(entry);
    if (!text) return std::nullopt;
    // Without a native column the entry's id is never asked for.
    return transcript::decode_entry_text(transcript::StoredEntryView{{}, entry.kind, nullptr}, *text);
  }

  // A list of one part, moved in: a braced list would copy it.
  static std::vector<transcript::ContentPart> one_part(transcript::ContentPart part, std::size_t room = 1) {
    std::vector<transcript::ContentPart> parts;
    parts.reserve(room);
    parts.push_back(std::move(part));
    return parts;
  }

  // Parts pass by reference down to where they are stored: each move of the variant costs.
  std::expected<void, transcript::CoreError> add_part(const store::StoredEntry& entry, transcript::ContentPart&& part) {
    switch (entry.kind) {
      case transcript::EntryKind::Thinking:
      case transcript::EntryKind::AssistantText:
      case transcript::EntryKind::ToolCall: return add_model_part(entry, std::move(part));
      case transcript::EntryKind::ToolResult: return add_result(entry, std::move(part));
      default: add_user(one_part(std::move(part))); return {};
    }
  }

  // Keeps nothing of the entry by reference: a streaming reader refills it for the next row.
  std::expected<void, transcript::CoreError> project_entry(const store::StoredEntry& entry) {
    if (prefetch_ && ++walked_ == kPrefetchAfter) prefetch_->start();
    if (is_skill_or_summary(entry.kind)) return {};
    if (place_summary_of(entry.turn_seq)) return {};
    if (auto part = read_row_part(entry)) return add_part(entry, std::move(*part));
    auto data = load(entry);
    if (!data) return std::unexpected(std::move(data.error()));
    switch (entry.kind) {
      // Nothing of these reaches the model; their data has no content-part form to decode.
      case transcript::EntryKind::ToolLoad:
      case transcript::EntryKind::InteractionRequest:
      case transcript::EntryKind::InteractionResponse: return {};
      case transcript::EntryKind::Event: add_start(entry, *data); return {};
      default: break;
    }
    const std::string id = entry.entry_id.to_string();
    if (is_user_file(entry, *data)) {
      auto part = transcript::MessagePart::deserialize(*data);
      if (!part) {
        return std::unexpected(
            corrupt(fmt::format("input entry {} has unreadable file data: {}", id, part.error().message())));
      }
      auto parts = project_user_file(*part);
      if (!parts) return std::unexpected(std::move(parts.error()));
      add_user(std::move(*parts));
      return {};
    }
    std::optional<codec::JsonDocument> native;
    if (entry.native) {
      auto parsed = codec::parse_json(*entry.native);
      if (!parsed) {
        return std::unexpected(
            corrupt(fmt::format("entry {} has unreadable native data: {}", id, parsed.error().message())));
      }
      native = std::move(*parsed);
    }
    auto part =
        transcript::decode_entry(transcript::StoredEntryView{id, entry.kind, native ? &*native : nullptr}, *data);
    if (!part) return std::unexpected(std::move(part.error()));
    return add_part(entry, std::move(*part));
  }

  static bool is_user_file(const store::StoredEntry& entry, const codec::JsonDocument& data) {
    if (entry.kind != transcript::EntryKind::User && entry.kind != transcript::EntryKind::Steering) return false;
    if (!data.is_object()) return false;
    const codec::JsonDocument* type = data.find("type");
    return type && type->is_string() && type->as_string() == "file";
  }

  std::optional<std::size_t> summary_of(std::int64_t turn) const {
    for (std::size_t i = 0; i < summaries_.size(); ++i) {
      if (summaries_[i].from_turn <= turn && turn <= summaries_[i].to_turn) return i;
    }
    return std::nullopt;
  }

  // True when a summary covers the turn; the summary is shown where the first of its entries stood.
  bool place_summary_of(std::int64_t turn) {
    auto i = summary_of(turn);
    if (!i) return false;
    if (!placed_[*i]) {
      placed_[*i] = true;
      add_user(transcript::summary_message(summaries_[*i]).parts);
    }
    return true;
  }

  // The pending message of a round. A round's entries mostly follow one another: the last one found is
  // tried before the table.
  std::optional<std::size_t> round_of(const common::RoundId& round) {
    if (last_round_ && last_round_->first == round) return last_round_->second;
    auto found = rounds_.find(round);
    if (found == rounds_.end()) return std::nullopt;
    last_round_.emplace(round, found->second);
    return found->second;
  }

  void touch(std::size_t pending) { dirty_ = std::min(dirty_, pending); }

  void add_user(std::vector<transcript::ContentPart> parts) {
    const bool empty = any_empty_part(parts);
    if (!pending_.empty() && !pending_.back().model) {
      touch(pending_.size() - 1);
      pending_.back().maybe_empty = pending_.back().maybe_empty || empty;
      auto& into = pending_.back().parts;
      into.insert(into.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
      return;
    }
    pending_.push_back(Pending{.parts = std::move(parts), .maybe_empty = empty});
  }

  std::expected<void, transcript::CoreError> add_model_part(const store::StoredEntry& entry,
                                                            transcript::ContentPart&& part) {
    const auto id = [&] { return entry.entry_id.to_string(); };
    if (!entry.round_id) {
      return std::unexpected(corrupt(fmt::format("assistant entry {} has no round id; it cannot be grouped", id())));
    }
    if (!entry.source) return std::unexpected(corrupt(fmt::format("assistant entry {} has no source stamp", id())));
    const common::RoundId& round = *entry.round_id;
    if (last_round_ && last_round_->first == round) return add_to_round(last_round_->second, std::move(part));
    // One lookup for a round either seen before or new.
    auto [at, fresh] = rounds_.try_emplace(round, pending_.size());
    last_round_.emplace(round, at->second);
    if (!fresh) return add_to_round(at->second, std::move(part));
    auto source = source_of(*entry.source);
    if (!source) {
      rounds_.erase(at);
      last_round_.reset();
      return std::unexpected(
          corrupt(fmt::format("assistant entry {} has an unreadable source stamp: {}", id(), source.error())));
    }
    Pending round_message{.model = true, .maybe_empty = false, .has_calls = false};
    note_part(round_message, part);
    round_message.parts = one_part(std::move(part), kRoundParts);
    round_message.source = std::move(*source);
    pending_.push_back(std::move(round_message));
    return {};
  }

  std::expected<void, transcript::CoreError> add_to_round(std::size_t pending, transcript::ContentPart&& part) {
    touch(pending);
    note_part(pending_[pending], part);
    pending_[pending].parts.push_back(std::move(part));
    return {};
  }

  // Every round of a session carries much the same stamp: the last one read is kept.
  std::expected<transcript::Source, std::string> source_of(const std::string& text) {
    if (last_stamp_ && last_stamp_->first == text) return last_stamp_->second;
    auto source = read_source(text);
    if (source) last_stamp_.emplace(text, *source);
    return source;
  }

  std::expected<void, transcript::CoreError> add_result(const store::StoredEntry& entry,
                                                        transcript::ContentPart&& part) {
    if (!entry.round_id) {
      return std::unexpected(corrupt(fmt::format("tool result {} has no round id; it cannot be matched to its calls",
                                                 entry.entry_id.to_string())));
    }
    auto found = round_of(*entry.round_id);
    auto* result = std::get_if<transcript::ToolResultPart>(&part);
    if (!found || !result) {
      log_dropped_result(entry.entry_id);
      return {};
    }
    touch(*found);
    pending_[*found].results.emplace_back(std::move(*result), entry.entry_id);
    if (prefetch_) want_files(pending_[*found].results.back().part);
    return {};
  }

  void want_files(const transcript::ToolResultPart& result) {
    for (const transcript::ToolResultFile& file : result.files) {
      const std::string mime = tool_api::normalize_mime_type(file.mime_type);
      if (is_text_mime(mime)) prefetch_->want(file.object_id);
    }
  }

  // A tool call's start marks its round's call as begun; other events, and starts of no known round, say nothing.
  void add_start(const store::StoredEntry& entry, const codec::JsonDocument& data) {
    if (!entry.round_id) return;
    auto found = round_of(*entry.round_id);
    auto call = transcript::started_call_id(data);
    if (!found || !call) return;
    touch(*found);
    pending_[*found].started.push_back(std::move(*call));
  }

  // What a kept projection emits of its last pending messages is copied: later entries may change them and
  // have them emitted again. Earlier ones are moved out; an entry changing one of them needs a new projection.
  template <class T>
  T take(T& value) const {
    if (copying_) return value;
    return std::move(value);
  }

  void emit_from(std::size_t first) {
    for (std::size_t i = first; i < pending_.size(); ++i) {
      if (keep_) marks_.push_back(mark_now());
      copying_ = keep_ && pending_.size() - i <= kKeptPending;
      if (keep_ && !copying_) released_ = i + 1;
      Pending& p = pending_[i];
      if (p.model) {
        emit_round(p);
      } else {
        emit_user(take(p.parts), p.maybe_empty);
      }
    }
  }

  // The revisions of the first `kept` messages stay; every later message gets a new one. Handed-out
  // revisions never change: the list is always a new one.
  void restamp(std::size_t kept) {
    auto fresh = std::make_shared<std::vector<std::uint64_t>>();
    fresh->reserve(out_->size());
    if (revisions_) fresh->assign(revisions_->begin(), revisions_->begin() + static_cast<std::ptrdiff_t>(kept));
    if (fresh->size() < out_->size()) {
      const std::uint64_t first = next_revisions(out_->size() - fresh->size());
      for (std::uint64_t r = first; fresh->size() < out_->size(); ++r) fresh->push_back(r);
    }
    revisions_ = std::move(fresh);
  }

  Mark mark_now() const { return Mark{out_->size(), out_->empty() ? 0 : out_->back().parts.size(), last_is_user_}; }

  void emit_user(std::vector<transcript::ContentPart> parts, bool maybe_empty = true) {
    if (maybe_empty) drop_empty_parts(parts);
    if (parts.empty()) return;
    if (!out_->empty() && last_is_user_) {
      auto& into = out_->back().parts;
      into.insert(into.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
      return;
    }
    out_->push_back(transcript::ChatMessage{transcript::Speaker::User, std::move(parts), std::nullopt});
    last_is_user_ = true;
  }

  void emit_round(Pending& p) {
    std::vector<transcript::ToolResultPart>& results = answer_calls(p);
    transcript::ChatMessage message{transcript::Speaker::Model, take(p.parts), take(p.source)};
    // Stripping foreign parts empties none: what may be empty was known as the parts came.
    context::strip_foreign_model_parts(message, model_);
    if (p.maybe_empty) drop_empty_parts(message.parts);
    if (!message.parts.empty()) {
      out_->push_back(std::move(message));
      last_is_user_ = false;
    }
    if (results.empty()) return;
    std::vector<transcript::ContentPart> files = inline_tool_files(results, *io_, prefetch_.get());
    std::vector<transcript::ContentPart> tool_parts;
    tool_parts.reserve(results.size());
    for (transcript::ToolResultPart& result : results) tool_parts.emplace_back(std::move(result));
    out_->push_back(transcript::ChatMessage{transcript::Speaker::User, std::move(tool_parts), std::nullopt});
    last_is_user_ = false;  // a tool message: the files after it start a user message of their own
    emit_user(std::move(files));
  }

  // One result per call, in arrival order: results for no call of the round (or a second result for
  // one) are dropped, and a call left without one gets an "interrupted" result when it had started, else
  // a "not run" one. The list is kept for the next round's use.
  std::vector<transcript::ToolResultPart>& answer_calls(Pending& p) {
    // Scratch kept across rounds: a round holds a handful of calls, and a flag per call beats a set.
    std::vector<const transcript::ToolCall*>& calls = calls_;
    std::vector<bool>& answered = answered_;
    calls.clear();
    if (p.has_calls) {
      for (const transcript::ContentPart& part : p.parts) {
        if (const auto* c = std::get_if<transcript::ToolCallPart>(&part))
          for (const transcript::ToolCall& call : c->calls) calls.push_back(&call);
      }
    }
    answered.assign(calls.size(), false);
    auto open_call = [&](std::string_view id) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < calls.size(); ++i)
        if (!answered[i] && calls[i]->id == id) return i;
      return std::nullopt;
    };
    std::vector<transcript::ToolResultPart>& kept = results_;
    kept.clear();
    for (PendingResult& r : p.results) {
      auto call = open_call(r.part.call_id);
      if (!call) {
        log_dropped_result(r.entry_id);
        continue;
      }
      answered[*call] = true;
      kept.push_back(take(r.part));
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (answered[i]) continue;
      const bool started = std::ranges::find(p.started, calls[i]->id) != p.started.end();
      kept.push_back(
          transcript::ToolResultPart{calls[i]->id,
                                     calls[i]->name,
                                     started ? interrupted_text(calls[i]->name) : not_run_text(calls[i]->name),
                                     {},
                                     true});
    }
    return kept;
  }

  transcript::Source model_;
  bool keep_;
  const ContextSources* io_ = nullptr;
  std::unique_ptr<FilePrefetch> prefetch_;
  std::size_t walked_ = 0;
  std::vector<transcript::Summary> summaries_;
  std::vector<bool> placed_;
  std::vector<Pending> pending_;
  std::unordered_map<common::RoundId, std::size_t> rounds_;
  std::optional<std::pair<common::RoundId, std::size_t>> last_round_;
  std::optional<std::pair<std::string, transcript::Source>> last_stamp_;
  std::vector<const transcript::ToolCall*> calls_;  // answer_calls' scratch
  std::vector<bool> answered_;
  std::vector<transcript::ToolResultPart> results_;
  std::vector<Mark> marks_;   // one per pending message emitted, when kept
  std::size_t dirty_ = 0;     // the first pending message the entries being added changed
  std::size_t released_ = 0;  // pending messages before it were moved out when emitted
  bool copying_ = false;
  std::shared_ptr<std::vector<transcript::ChatMessage>> out_ = std::make_shared<std::vector<transcript::ChatMessage>>();
  context::Revisions revisions_;
  bool last_is_user_ = false;
};

}  // namespace

std::expected<std::vector<transcript::ChatMessage>, transcript::CoreError> project_context(
    std::span<const store::StoredEntry> entries, const transcript::Source& model, const ContextSources& io) {
  Projection projection(model, false);
  if (auto r = projection.run(entries, io); !r) return std::unexpected(std::move(r.error()));
  return std::move(*projection.out());
}

class ProjectionState::Impl : public Projection {
 public:
  using Projection::Projection;
};

ProjectionState::ProjectionState(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProjectionState::ProjectionState(ProjectionState&&) noexcept = default;
ProjectionState& ProjectionState::operator=(ProjectionState&&) noexcept = default;
ProjectionState::~ProjectionState() = default;

std::expected<ProjectionState, transcript::CoreError> ProjectionState::project(
    std::span<const store::StoredEntry> entries, const transcript::Source& model, const ContextSources& io) {
  auto impl = std::make_unique<Impl>(model, true);
  if (auto r = impl->run(entries, io); !r) return std::unexpected(std::move(r.error()));
  return ProjectionState(std::move(impl));
}

ProjectionState::Builder::Builder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProjectionState::Builder::Builder(Builder&&) noexcept = default;
ProjectionState::Builder& ProjectionState::Builder::operator=(Builder&&) noexcept = default;
ProjectionState::Builder::~Builder() = default;

std::expected<ProjectionState::Builder, transcript::CoreError> ProjectionState::Builder::start(
    std::span<const store::StoredEntry> front, const transcript::Source& model, const ContextSources& io) {
  auto impl = std::make_unique<Impl>(model, true);
  if (auto r = impl->begin(front, io); !r) return std::unexpected(std::move(r.error()));
  return Builder(std::move(impl));
}

std::expected<void, transcript::CoreError> ProjectionState::Builder::add(const store::StoredEntry& entry) {
  return impl_->add(entry);
}

const std::vector<transcript::Summary>& ProjectionState::Builder::summaries() const { return impl_->summaries(); }

ProjectionState ProjectionState::Builder::finish() && {
  impl_->finish();
  return ProjectionState(std::move(impl_));
}

bool ProjectionState::extends_with(std::span<const store::StoredEntry> entries) const {
  return impl_->extends_with(entries);
}

std::expected<void, transcript::CoreError> ProjectionState::extend(std::span<const store::StoredEntry> entries,
                                                                   const ContextSources& io) {
  return impl_->extend(entries, io);
}

context::Messages ProjectionState::messages() const { return impl_->out(); }

Projected ProjectionState::projected() const { return Projected{impl_->out(), impl_->revisions()}; }

const std::vector<transcript::Summary>& ProjectionState::summaries() const { return impl_->summaries(); }

void strip_foreign_model_parts(transcript::ChatMessage& message, const transcript::Source& model) {
  if (message.speaker != transcript::Speaker::Model) return;
  if (message.source && *message.source == model) return;
  std::erase_if(message.parts,
                [](const transcript::ContentPart& p) { return std::holds_alternative<transcript::ReasoningPart>(p); });
  for (transcript::ContentPart& part : message.parts) {
    if (auto* t = std::get_if<transcript::TextPart>(&part)) t->raw.reset();
    if (auto* c = std::get_if<transcript::ToolCallPart>(&part))
      for (transcript::ToolCall& call : c->calls) call.raw.reset();
  }
}

std::string not_run_text(std::string_view tool_name) {
  return fmt::format("`{}` was not run: no result was recorded", tool_name);
}

std::string interrupted_text(std::string_view tool_name) {
  return fmt::format("`{}` did not finish: the program stopped while it ran; its effects may have happened", tool_name);
}

}  // namespace vantro::context
