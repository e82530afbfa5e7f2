#pragma once
// Files searched on a pool of threads while the walk goes on, their matches taken back in the order the walk
// gave the files, so the outcome is the one a search of the files one after another would give. At most a
// window of files is in flight, which bounds the matches held beyond the limit.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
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
  // Files go to the searchers in batches, so that handing them over costs little beside searching them.
  struct Slot {
    std::vector<File> files;
    // Files handed to a searcher, and files searched.
    std::size_t taken = 0;
    std::size_t finished = 0;
    bool done = false;
  };

  void work();
  // Merges the finished files at the window's front; false once the search is over.
  bool merge_ready(std::unique_lock<std::mutex>& lock, bool wait_for_all);
  bool merge(File& file);
  // Hands the batch being filled to the searchers.
  bool submit(std::unique_lock<std::mutex>& lock);
  bool cancelled() const;

  const LineMatcher& matcher_;
  const SearchOptions& options_;
  std::size_t window_limit_;
  SearchOutcome outcome_;
  std::atomic<std::size_t> merged_{0};
  bool over_ = false;
  bool was_cancelled_ = false;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable slot_done_;
  std::deque<std::unique_ptr<Slot>> window_;
  // Matches found in the files of `window_`.
  std::size_t held_ = 0;
  std::vector<File> batch_;
  // Index in `window_` of the first slot with files no searcher has taken yet.
  std::size_t next_ = 0;
  bool closing_ = false;
  std::vector<std::jthread> searchers_;
};

}  // namespace vantro::code_grep::detail
