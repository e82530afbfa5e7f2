#pragma once
// The conversation entries of recently projected sessions. Entries are only appended, except that a
// rewind deletes the newest turns and reuses their seq numbers: while the last entry read is still in
// place under its seq, every entry before it is too, and only the entries after it need reading.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantro/context/projection_cache.hpp"
#include "vantro/store/entry.hpp"

namespace vantro::state {

using ConversationRows = std::shared_ptr<std::vector<store::StoredEntry>>;

class ConversationRowCache {
 public:
  explicit ConversationRowCache(std::size_t capacity = 16) : capacity_(capacity) {}

  struct Item {
    context::LastEntry through;  // the session's last entry (of any kind) when these were read
    ConversationRows rows;
  };
  // Removes and returns what the session held; the caller stores it back once extended.
  std::optional<Item> take(const std::string& session);
  void store(const std::string& session, Item item);

 private:
  std::mutex mutex_;
  std::map<std::string, Item> items_;
  std::deque<std::string> order_;
  std::size_t capacity_;
};

}  // namespace vantro::state
