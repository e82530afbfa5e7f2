#pragma once
// What the window has for its page (replies and channel messages), gathered
// from any thread and handed over as one script call: a call per message costs
// the web process a parse, a run and a round trip each, and at a streaming
// turn's pace those add up to stalls.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantro::desktop {

class PageBatch {
 public:
  // Queues a reply to the page's request `id`; true when the batch was empty,
  // so the caller schedules a hand-over.
  bool add_reply(std::uint64_t page, std::uint64_t id, bool ok, const std::string &text);
  // Queues a message for the page's channel `channel`; true as for add_reply.
  bool add_push(std::uint64_t page, std::uint64_t channel, const std::string &text);
  // The script that hands the page `page` what was queued for it, in the order
  // queued; empty when nothing was. Entries meant for another page are dropped.
  // The batch is empty afterwards.
  std::string take(std::uint64_t page);

 private:
  bool add(std::uint64_t page, std::string entry);

  std::vector<std::pair<std::uint64_t, std::string>> entries_;
};

}  // namespace vantro::desktop
