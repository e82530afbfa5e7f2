#pragma once
// Turning the transcript builders' drafts into entries the store appends.

#include <optional>

#include "vantro/codec/writer.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/transcript/entry_builders.hpp"
#include "vantro/store/entry.hpp"

namespace vantro::agent {

// Where the draft's JSON goes: the entry's data, its display, or both.
enum class DraftSlot { Data, Display, Both };

inline store::NewEntry new_entry_from(const transcript::EntryDraft& draft, DraftSlot slot = DraftSlot::Data) {
  store::NewEntry entry;
  entry.session_id = draft.session_id;
  entry.turn_id = draft.turn_id;
  entry.turn_seq = draft.turn_seq;
  entry.kind = draft.kind;
  std::string json = codec::to_json(draft.data);
  if (slot != DraftSlot::Data) entry.display = json;
  if (slot != DraftSlot::Display) entry.data = std::move(json);
  entry.objects = draft.objects;
  return entry;
}

// The same entry placed in a round.
inline store::NewEntry in_round(store::NewEntry entry, const common::RoundId& round, std::uint32_t round_seq) {
  entry.round_id = round;
  entry.round_seq = round_seq;
  return entry;
}

}  // namespace vantro::agent
