#pragma once
// The conversation entries of recently projected sessions. Entries are only appended, except that a
// rewind deletes the newest turns and reuses their seq numbers: while the last entry read is still in
// place under its seq, every entry before it is too, and only the entries after it need reading.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantro/common/take_back_cache.hpp"
#include "vantro/context/projection_cache.hpp"
#include "vantro/store/entry.hpp"

namespace vantro::state {

using ConversationRows = std::shared_ptr<std::vector<store::StoredEntry>>;

class ConversationRowCache {
 public:
  explicit ConversationRowCache(std::size_t capacity = 16) : items_(capacity) {}

  struct Item {
    context::LastEntry through;  // the session's last entry (of any kind) when these were read
    ConversationRows rows;
  };
  // Removes and returns what the session held; the caller stores it back once extended.
  std::optional<Item> take(const std::string& session) { return items_.take(session); }
  void store(const std::string& session, Item item) { items_.store(session, std::move(item)); }

 private:
  common::TakeBackCache<std::string, Item> items_;
};

}  // namespace vantro::state
