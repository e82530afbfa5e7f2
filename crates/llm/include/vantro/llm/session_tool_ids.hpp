#pragma once
// The tool-call ids of a few sessions' last requests. A request whose leading messages carry the
// revisions of the ones seen last for its session keeps their ids and looks only at the rest: an
// answer's ids are checked against a long session's history without walking it every round.
// Shared between threads; two requests of one session at once each find the record or start afresh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantro/common/take_back_cache.hpp"

namespace vantro::llm {

struct ChatRequest;

// Each id with the number of calls that hold it.
using ToolIdCounts = std::unordered_map<std::string, std::uint32_t>;

// The ids of the request's revised messages, and how many of its messages they cover; the ones after
// those carry no revision and are to be looked through.
struct HistoryToolIds {
  std::shared_ptr<const ToolIdCounts> ids;
  std::size_t covered = 0;
};

class SessionToolIds {
 public:
  explicit SessionToolIds(std::size_t sessions = 8) : records_(sessions) {}

  // The ids of the request's history, brought up to date from the messages whose revisions changed
  // since the session's last request. A request without revisions gets none (nothing covered).
  HistoryToolIds of(const ChatRequest& request);

  struct Record {
    std::vector<std::uint64_t> revisions;
    std::vector<std::string> ids;   // every message's call ids, in order
    std::vector<std::size_t> ends;  // where each message's ids end in `ids`
    std::shared_ptr<ToolIdCounts> counts = std::make_shared<ToolIdCounts>();
  };

 private:
  common::TakeBackCache<std::string, Record> records_;
};

}  // namespace vantro::llm
