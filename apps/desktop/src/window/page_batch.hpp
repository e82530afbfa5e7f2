#pragma once
// What the window has for its page (replies and channel messages), gathered
// from any thread and handed over as one script call: a call per message costs
// the web process a parse, a run and a round trip each, and at a streaming
// turn's pace those add up to stalls. A text of megabytes goes over in slices
// first, a script each, so that no one script holds the page for long.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantro::desktop {

// A reply or message longer than this reaches the page in slices of about this size.
inline constexpr std::size_t kSliceBytes = std::size_t{1} << 20;

class PageBatch {
 public:
  // Queues a reply to the page's request `id`; true when the batch was empty,
  // so the caller schedules a hand-over.
  bool add_reply(std::uint64_t page, std::uint64_t id, bool ok, std::string text);
  // Queues a message for the page's channel `channel`; true as for add_reply.
  bool add_push(std::uint64_t page, std::uint64_t channel, std::string text);
  // The scripts that hand the page `page` what was queued for it, in the order
  // queued, to be run in turn: one for the batch, and before an entry whose text
  // is longer than kSliceBytes one per slice of it (the entry then takes up the
  // slices). Empty when nothing was queued. Entries meant for another page are
  // dropped. The batch is empty afterwards.
  std::vector<std::string> take(std::uint64_t page);
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::uint64_t page = 0;
    bool reply = false;
    std::uint64_t id = 0;  // the request's, or the channel's
    bool ok = false;
    std::string text;
  };
  bool add(Entry entry);

  std::vector<Entry> entries_;
};

}  // namespace vantro::desktop
