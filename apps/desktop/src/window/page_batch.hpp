#pragma once
// What the window has for its page (replies and channel messages), gathered
// from any thread and handed over as one script call: a call per message costs
// the web process a parse, a run and a round trip each, and at a streaming
// turn's pace those add up to stalls. A text of megabytes goes over in slices
// first, a script each, so that no one script holds the page for long; what
// comes after it meanwhile goes on, so that a large reply holds up neither
// other replies nor a stream.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantro::desktop {

// A reply or message longer than this reaches the page in slices of about this size.
inline constexpr std::size_t kSliceBytes = std::size_t{1} << 20;
// A string of a long JSON text at least this long reaches the page apart from the rest, as the script's own
// string literals: the page then parses only what is left, not megabytes, once it has them all.
inline constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
// Its long strings go apart only while what is left of the text is at most this long: the page puts them back
// with a call for each value of what is left, which over megabytes of small values costs several times the
// parse of all of it.
inline constexpr std::size_t kRestBytes = std::size_t{64} << 10;

// A text for the page, its long strings found: the work of a pass over megabytes, so it is made before the
// batch's lock is taken.
struct PageText {
  PageText(std::string whole);                                   // NOLINT(google-explicit-constructor): any text is one
  PageText(const char* whole) : PageText(std::string(whole)) {}  // NOLINT(google-explicit-constructor)
  std::string text;
  // Where each long string's contents (between its quotes) lie in `text`, keys left out; none for a short
  // text, a text that is not JSON, one without long strings, one with a string the page would mistake for
  // the name of a piece, or one whose rest is long.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  // `text` with each long string replaced by "\udbff\udbff" and its index, when there are pieces.
  std::string rest;
};

class PageBatch {
 public:
  // Queues a reply to the page's request `id`; true when nothing was waiting,
  // so the caller schedules a hand-over (which goes on while next() has more).
  bool add_reply(std::uint64_t page, std::uint64_t id, bool ok, PageText text);
  // Queues a message for the page's channel `channel`; true as for add_reply.
  bool add_push(std::uint64_t page, std::uint64_t channel, PageText text);
  // The next script for the page `page`, to be run one a hand-over: a batch of
  // what was queued and may go now, and a slice of a long text on its way (each
  // made only when it is asked for; the entry's own batch follows its last).
  // Long texts take turns a slice each. What was queued after a long message
  // on the same channel waits for it; everything else goes ahead of it.
  // Nothing when nothing is left; whatever was queued or begun for another page
  // is dropped.
  std::optional<std::string> next(std::uint64_t page);
  bool empty() const { return entries_.empty() && streams_.empty(); }
  void clear();

 private:
  struct Entry {
    std::uint64_t page = 0;
    bool reply = false;
    std::uint64_t id = 0;  // the request's, or the channel's
    bool ok = false;
    PageText text;
  };
  // A long entry on its way: its pieces, then the rest (or the text itself) when that is long too.
  struct Stream {
    std::uint64_t number = 0;
    Entry entry;
    std::size_t piece = 0;
    std::size_t from = 0;  // within the piece, or within the rest once the pieces are sent
  };
  bool add(Entry entry);
  void drop_other_pages(std::uint64_t page);
  // A batch of what was queued and may go now; the long entries among it begin their streams.
  std::string gather();
  // The next slices of the front stream, and its entry once nothing of it is left.
  std::string slice_front();

  std::deque<Entry> entries_;
  std::deque<Stream> streams_;
  std::uint64_t streams_begun_ = 0;
};

}  // namespace vantro::desktop
