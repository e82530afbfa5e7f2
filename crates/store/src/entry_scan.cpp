// The conversation handed over row by row: one entry refilled in place, its texts copied into the buffers
// the previous row left, so that a long session costs no allocation per row.

#include <limits>

#include "conversation_filter.hpp"
#include "detail.hpp"
#include "moved_data.hpp"
#include "vantro/store/entry.hpp"

namespace vantro::store {

using namespace detail;

namespace {

// No reference probe per row: the few rows whose data moved look theirs up as they come.
constexpr std::string_view kSelectProjected =
    "SELECT entry_id, seq, turn_seq, turn_id, round_id, round_seq, kind, data, native, source FROM session_entry"
    " WHERE session_id = :session_id";
enum Column : int { entry_id, seq, turn_seq, turn_id, round_id, round_seq, kind, data, native, source };

void assign_optional(std::optional<std::string>& to, std::optional<std::string_view> from) {
  if (!from) {
    to.reset();
  } else if (to) {
    to->assign(*from);
  } else {
    to.emplace(*from);
  }
}

struct Refill {
  IdMemo<common::TurnId> turn;
  IdMemo<common::RoundId> round;

  void operator()(const Row& r, const common::SessionId& session, StoredEntry& e) {
    e.entry_id = r.id_at<common::EntryId>(Column::entry_id);
    e.session_id = session;
    e.seq = r.i64(Column::seq);
    e.turn_seq = r.i64(Column::turn_seq);
    e.turn_id = turn.get(r, Column::turn_id);
    const std::string_view kind_text = must(r.stmt().text(Column::kind));
    auto parsed = transcript::entry_kind_from_str(kind_text);
    if (!parsed) r.conversion(Column::kind, common::IdParseError{"EntryKind", std::string(kind_text)}.message());
    e.kind = *parsed;
    e.round_id.reset();
    if (!r.stmt().is_null(Column::round_id)) e.round_id = round.get(r, Column::round_id);
    e.round_seq.reset();
    if (!r.stmt().is_null(Column::round_seq)) {
      auto v = r.i64(Column::round_seq);
      if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
        raise(StoreError::sqlite(sqlite::out_of_range(Column::round_seq, "round_seq", v)));
      e.round_seq = static_cast<std::uint32_t>(v);
    }
    e.data.assign(must(r.stmt().text(Column::data)));
    assign_optional(e.native, must(r.stmt().optional_text(Column::native)));
    assign_optional(e.source, must(r.stmt().optional_text(Column::source)));
    // Not read here: whatever the visitor left in them goes.
    e.display.reset();
    e.created_at = {};
  }
};

}  // namespace

std::expected<void, StoreError> EntryStore::each_conversation_entry(const common::SessionId& session,
                                                                    const std::function<bool(StoredEntry&)>& visit) {
  return guard([&] {
    Query q(conn_, std::string(kSelectProjected) + std::string(kConversationWalk) + " ORDER BY seq");
    q.bind(":session_id", session.to_string());
    for (const auto& [name, value] : kConversationParams) q.bind(name, value);
    StoredEntry entry;
    Refill refill;
    while (q.step()) {
      refill(Row(q.stmt()), session, entry);
      entry.objects.clear();
      if (is_moved_data_stub(entry.data)) entry.objects = must(objects_of(entry.entry_id));
      if (!visit(entry)) break;
    }
  });
}

}  // namespace vantro::store
