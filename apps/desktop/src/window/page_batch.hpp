#pragma once
// What the window has for its page (replies and channel messages), gathered
// from any thread and handed over as one script call: a call per message costs
// the web process a parse, a run and a round trip each, and at a streaming
// turn's pace those add up to stalls. A text of megabytes goes over in slices
// first, a script each, so that no one script holds the page for long.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vantro::desktop {

// A reply or message longer than this reaches the page in slices of about this size.
inline constexpr std::size_t kSliceBytes = std::size_t{1} << 20;

class PageBatch {
 public:
  // Queues a reply to the page's request `id`; true when nothing was waiting,
  // so the caller schedules a hand-over (which goes on while next() has more).
  bool add_reply(std::uint64_t page, std::uint64_t id, bool ok, std::string text);
  // Queues a message for the page's channel `channel`; true as for add_reply.
  bool add_push(std::uint64_t page, std::uint64_t channel, std::string text);
  // The next script for the page `page`, to be run one a hand-over, in the
  // order queued: a batch of what was queued, and before an entry whose text is
  // longer than kSliceBytes one per slice of it (the entry then takes up the
  // slices). Each slice is made only when it is asked for. Nothing when nothing
  // is left; whatever was queued or begun for another page is dropped.
  std::optional<std::string> next(std::uint64_t page);
  bool empty() const { return entries_.empty() && later_.empty(); }
  void clear();

 private:
  struct Entry {
    std::uint64_t page = 0;
    bool reply = false;
    std::uint64_t id = 0;  // the request's, or the channel's
    bool ok = false;
    std::string text;
  };
  // A script, or a long text still to be sliced from `from` on.
  struct Later {
    std::uint64_t page = 0;
    std::string script;
    std::string text;
    std::size_t from = 0;
  };
  bool add(Entry entry);
  // Turns what was queued for `page` into scripts to come.
  void gather(std::uint64_t page);

  std::vector<Entry> entries_;
  std::deque<Later> later_;
};

}  // namespace vantro::desktop
