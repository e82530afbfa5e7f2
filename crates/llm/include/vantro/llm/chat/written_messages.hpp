#pragma once
// The written messages of a few sessions' last requests. A request whose leading messages carry the
// revisions of the ones written last for its session takes their text (and the warnings writing them
// gave) as it was and writes only the rest: a long session's history is not written again for every
// model call. The text depends on the dialect and the settings, so each client keeps its own. The
// tools array of a shared tool list is kept the same way, for as long as requests bring that list.
// Shared between threads; two requests of one session at once each find the record or write afresh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vantro/common/take_back_cache.hpp"
#include "vantro/llm/tool_list.hpp"

namespace vantro::llm::chat {

class WrittenMessages {
 public:
  explicit WrittenMessages(std::size_t sessions = 8) : records_(sessions) {}

  // The messages of one session's last request, in order.
  struct Record {
    std::vector<std::uint64_t> revisions;
    std::string text;                   // each message's items, messages joined by ","
    std::vector<std::size_t> ends;      // where each message's text ends in `text`
    std::vector<std::string> warnings;  // what writing them noted, in order
    std::vector<std::size_t> warned;    // how many of `warnings` the messages up to each one gave
  };

  // Removes and returns the session's record, empty when there is none; `put` gives it back.
  Record take(const std::string& session) { return records_.take(session).value_or(Record{}); }
  // Keeps the record; the session put longest ago goes when too many are kept.
  void put(const std::string& session, Record record) { records_.store(session, std::move(record)); }

  using SharedTools = std::shared_ptr<const std::vector<ProviderTool>>;
  // The tools array written last, when it was written for this very list; null otherwise.
  std::shared_ptr<const std::string> tools_text(const SharedTools& tools) const {
    std::lock_guard lock(tools_mutex_);
    // The list itself, not its owner: one owner may keep several lists. While it lives no other list
    // takes its address.
    const auto kept = tools_of_.lock();
    return kept && kept.get() == tools.get() ? tools_text_ : nullptr;
  }
  void keep_tools_text(const SharedTools& tools, std::shared_ptr<const std::string> text) {
    std::lock_guard lock(tools_mutex_);
    tools_of_ = tools;
    tools_text_ = std::move(text);
  }

 private:
  common::TakeBackCache<std::string, Record> records_;
  mutable std::mutex tools_mutex_;
  std::weak_ptr<const std::vector<ProviderTool>> tools_of_;
  std::shared_ptr<const std::string> tools_text_;
};

}  // namespace vantro::llm::chat
