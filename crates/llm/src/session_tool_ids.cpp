#include "vantro/llm/session_tool_ids.hpp"

#include <algorithm>
#include <atomic>

#include "vantro/llm/request.hpp"

namespace vantro::llm {
namespace {

using Record = SessionToolIds::Record;

// Drops the ids of every message from `keep` on.
void cut_back(Record& record, std::size_t keep) {
  const std::size_t from = keep > 0 ? record.ends[keep - 1] : 0;
  for (std::size_t i = from; i < record.ids.size(); ++i) {
    auto found = record.counts->find(record.ids[i]);
    if (--found->second == 0) record.counts->erase(found);
  }
  record.ids.resize(from);
  record.ends.resize(keep);
  record.revisions.resize(keep);
}

void add_message(Record& record, const transcript::ChatMessage& message, std::uint64_t revision) {
  for (const auto& part : message.parts) {
    const auto* calls = std::get_if<transcript::ToolCallPart>(&part);
    if (!calls) continue;
    for (const auto& call : calls->calls) {
      ++(*record.counts)[call.id];
      record.ids.push_back(call.id);
    }
  }
  record.ends.push_back(record.ids.size());
  record.revisions.push_back(revision);
}

}  // namespace

HistoryToolIds SessionToolIds::of(const ChatRequest& request) {
  const auto revisions = request.messages.revisions();
  if (revisions.empty()) return {};
  Record record = records_.take(request.meta.session_id).value_or(Record{});
  // A guard of an earlier request may still read the counts: they are changed only when no one else
  // holds them. use_count reads relaxed: the fence orders that reader's last reads before the changes.
  if (record.counts.use_count() > 1) {
    record.counts = std::make_shared<ToolIdCounts>(*record.counts);
  } else {
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  const auto same = static_cast<std::size_t>(
      std::mismatch(revisions.begin(), revisions.end(), record.revisions.begin(), record.revisions.end()).first -
      revisions.begin());
  cut_back(record, same);
  for (std::size_t i = same; i < revisions.size(); ++i) add_message(record, request.messages[i], revisions[i]);
  HistoryToolIds out{record.counts, revisions.size()};
  records_.store(request.meta.session_id, std::move(record));
  return out;
}

}  // namespace vantro::llm
