#pragma once
// What the session views read of a transcript without loading all of it: the entries of a window of turns,
// the last turn, per-session statistics, and the search of entry texts. The text of user, assistant-text and
// steering entries (the entries a transcript shows as text) is kept in an FTS5 trigram index as written and
// lower-cased; a substring of three or more characters is looked up there, shorter ones are scanned.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}
namespace vantro::objects {
class ObjectStore;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

// How a transcript shows an entry whose text is searched.
enum class SearchKind { user, text, steering };

struct SearchText {
  SearchKind kind = SearchKind::user;
  std::string text;
};

// The searchable text of an entry from its kind and data (JSON text): the text of a user or steering text
// part, "/name args" of a skill invocation, "/unload name" of a skill unload (shown as a user entry), the
// text of an assistant text block. None for every other entry, and for parts without text (files,
// attachments, images).
std::optional<SearchText> entry_search_text(EntryKind kind, std::string_view data);

// Full Unicode lower-casing, as search compares texts; invalid UTF-8 reads as U+FFFD.
std::string fold_for_search(std::string_view text);

// One searched entry whose lower-cased text contains the query.
struct SearchRow {
  common::SessionId session_id;
  std::int64_t seq = 0;
  std::int64_t turn_seq = 0;
  SearchKind kind = SearchKind::user;
  Timestamp at;
  std::string text;    // as written
  std::string folded;  // lower-cased
};

// The entries of a window of turns and the number of turns counted.
struct TurnWindow {
  std::vector<StoredEntry> entries;  // in seq order, with their object references
  std::uint64_t total = 0;
};

class EntrySearch {
 public:
  EntrySearch(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  // The turns are the distinct turn numbers of the session; only those after `after_turn` count (`total`).
  // The window leaves out the `offset` newest counted turns and keeps the `limit` newest of the rest
  // (absent: no bound); its entries come in seq order.
  [[nodiscard]] std::expected<TurnWindow, StoreError> turn_window(const common::SessionId& session,
                                                                  std::optional<std::int64_t> after_turn,
                                                                  std::optional<std::uint32_t> offset,
                                                                  std::optional<std::uint32_t> limit);
  // The turn of the session's last entry.
  [[nodiscard]] std::expected<std::optional<common::TurnId>, StoreError> last_turn_id(const common::SessionId& session);
  // Distinct turns and newest entry time, events not counted; none when the session has no such entry.
  [[nodiscard]] std::expected<std::optional<SessionStats>, StoreError> session_stats(const common::SessionId& session);

  // Entries written before the index existed wait in a backlog: indexes up to `batch` of them (reading moved
  // data from `objects`) and answers how many are left. An entry whose data cannot be read is left out of the
  // index and logged.
  [[nodiscard]] std::expected<std::int64_t, StoreError> index_backlog(const objects::ObjectStore& objects,
                                                                      std::int64_t batch);

  // The indexed entries whose folded text contains `folded_query` (already lower-cased, three characters or
  // more), in no particular order, as (session, seq). More than `cap` of them answers none, so that the
  // caller scans instead.
  [[nodiscard]] std::expected<std::optional<std::vector<std::pair<common::SessionId, std::int64_t>>>, StoreError>
  candidates(std::string_view folded_query, std::size_t cap);
  // The entry when its folded text contains `folded_query`.
  [[nodiscard]] std::expected<std::optional<SearchRow>, StoreError> entry_match(const common::SessionId& session,
                                                                                std::int64_t seq,
                                                                                std::string_view folded_query);
  // The searched entries of the session whose folded text contains `folded_query`, in seq order, at most
  // `limit` (a scan of the session's indexed texts).
  [[nodiscard]] std::expected<std::vector<SearchRow>, StoreError> session_matches(const common::SessionId& session,
                                                                                  std::string_view folded_query,
                                                                                  std::size_t limit);

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
