#pragma once
// Files searched on a pool of threads while the walk goes on, their matches taken back in the order the walk
// gave the files, so the outcome is the one a search of the files one after another would give. At most a
// window of files is in flight, which bounds the matches held beyond the limit.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line_matcher.hpp"
#include "vantro/code_grep/search.hpp"

namespace vantro::code_grep::detail {

class OrderedSearch {
 public:
  // `threads` searchers besides the calling thread, which walks and merges.
  OrderedSearch(const LineMatcher& matcher, const SearchOptions& options, std::size_t threads);
  OrderedSearch(const OrderedSearch&) = delete;
  OrderedSearch& operator=(const OrderedSearch&) = delete;
  ~OrderedSearch();

  // Queues the next file of the walk, merging the files already done. False once the limit is reached or
  // the cancel flag was seen: the walk stops.
  bool add(std::string path, std::string relative);
  // Waits for the queued files and merges them. False when the cancel flag was seen first.
  bool finish();

  SearchOutcome& outcome() { return outcome_; }

 private:
  struct File {
    std::string path;
    std::string relative;  // below the held root, when the search holds one
    std::vector<SearchHit> hits;
    bool unreadable = false;
  };
  // Files go to the searchers in batches, in a ring of slots that are filled by the walk and taken without a
  // lock: handing files over costs little beside searching them, and a searcher sleeps only when none wait.
  struct Slot {
    std::vector<File> files;
    // The batch's number in the walk, its file count and the files handed out so far, in one word that a
    // searcher claims a file with: a slot refilled for a later batch cannot be claimed by a stale look.
    std::atomic<std::uint64_t> claim{0};
    std::atomic<std::uint32_t> finished{0};
  };

  void work();
  // Takes the next file no searcher has: false when there is none yet.
  bool claim(std::uint64_t& batch, std::uint32_t& index);
  void search_claimed(std::uint64_t batch, std::uint32_t index, std::string& buffer);
  // Waits until the front batch is searched, searching other files meanwhile.
  void await_front();
  // Merges the finished batches at the window's front; false once the search is over.
  bool merge_ready();
  bool merge(File& file);
  // Keeps the emptied vector's room for a later file.
  void recycle(std::vector<SearchHit>& hits);
  // Hands the batch being filled to the searchers.
  bool submit();
  bool cancelled() const;
  // Wakes one or all of the searchers that sleep, if any.
  void wake_searchers(bool all);

  const LineMatcher& matcher_;
  const SearchOptions& options_;
  std::vector<Slot> ring_;
  SearchOutcome outcome_;
  std::atomic<std::size_t> merged_{0};
  std::atomic<bool> over_{false};
  bool was_cancelled_ = false;
  std::vector<File> batch_;
  std::vector<std::vector<SearchHit>> spare_hits_;
  std::size_t spare_room_ = 0;
  std::string buffer_;  // the walk's own, for the files it searches

  // Batches below `published_` are filled, those below `cursor_` wholly handed out, those below `front_`
  // merged (and their slots free again).
  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> cursor_{0};
  std::atomic<std::uint64_t> front_{0};
  // Matches found in the batches not yet merged: past a bound the searchers wait for the merge.
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> closing_{false};

  // Sleeping, for the searchers with nothing to take and for the walk waiting for the front batch. Each side
  // counts itself in before it looks once more, so the other takes the lock and wakes it only when it sleeps.
  std::mutex sleep_mutex_;
  std::condition_variable work_ready_;
  std::condition_variable front_done_;
  std::atomic<int> sleeping_{0};
  std::atomic<bool> awaiting_front_{false};
  std::vector<std::jthread> searchers_;
};

}  // namespace vantro::code_grep::detail
