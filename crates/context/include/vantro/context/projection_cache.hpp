#pragma once
// Projections of sessions kept for the next model call. Entries are only ever appended, so a session
// whose last entry is still the same (its seq and identifier: a rewind may reuse seq numbers, never
// identifiers) projects to the same messages for the same model, and while that entry is still in
// place its projection only needs extending by the entries after it. Shared between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "vantro/transcript/chat_message.hpp"
#include "vantro/common/take_back_cache.hpp"
#include "vantro/context/projection_state.hpp"

namespace vantro::context {

struct ProjectionKey {
  std::string session;
  std::string view;  // which entries were projected ("conversation", "turn")
  transcript::Source model;
  auto tie() const { return std::tie(session, view, model.provider_id, model.model_id); }
  friend bool operator<(const ProjectionKey& a, const ProjectionKey& b) { return a.tie() < b.tie(); }
  friend bool operator==(const ProjectionKey& a, const ProjectionKey& b) { return a.tie() == b.tie(); }
};

// The last entry of a session when it was projected; none for a session without entries. A rewind
// drops whole turns wherever their entries stand, so the newest entry of the highest turn goes with
// any entry a rewind deletes before the last one: while both are in place, so is everything before.
struct LastEntry {
  std::int64_t seq = 0;
  std::string entry_id;
  std::int64_t top_turn_seq = 0;  // the seq of the newest entry of the highest turn
  std::string top_turn_entry_id;
  friend bool operator==(const LastEntry&, const LastEntry&) = default;
};

class ProjectionCache {
 public:
  explicit ProjectionCache(std::size_t capacity = 64) : items_(capacity) {}

  struct Item {
    LastEntry last;  // the session's last entry when the state was projected
    ProjectionState state;
  };

  // The messages stored under the key when the session's last entry is still `last`; null messages else.
  Projected find(const ProjectionKey& key, const LastEntry& last) const;
  // Removes and returns what the key held; the caller stores it back once extended.
  std::optional<Item> take(const ProjectionKey& key) { return items_.take(key); }
  // Replaces what the key held; the oldest key goes when the cache is full.
  void store(const ProjectionKey& key, Item item) { items_.store(key, std::move(item)); }

 private:
  common::TakeBackCache<ProjectionKey, Item> items_;
};

}  // namespace vantro::context
